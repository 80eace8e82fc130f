// The one object the user interface observes: owns the router, the pairing host, the transports
// and the audio path, starts and stops reception, routes the voice into the virtual microphone
// and runs the 0.1-second tick.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/agent_bridge.hpp"
#include "audio/ring_buffer.hpp"
#include "audio/source_mic.hpp"
#include "audio/virtual_mic_output.hpp"
#include "audio/voice_mix.hpp"
#include "audio/watch_voice.hpp"
#include "control/key_presser.hpp"
#include "devices/audio_device_catalog.hpp"
#include "devices/default_mic.hpp"
#include "devices/driver_installer.hpp"
#include "receiver/frame_router.hpp"
#include "platform/audio_capture_unit.hpp"
#include "platform/audio_output_engine.hpp"
#include "platform/audio_system.hpp"
#include "platform/clock.hpp"
#include "platform/descriptor_watcher.hpp"
#include "platform/keychain.hpp"
#include "platform/login_item.hpp"
#include "platform/main_queue.hpp"
#include "platform/network_interfaces.hpp"
#include "platform/observable.hpp"
#include "platform/peripheral_manager.hpp"
#include "platform/privileged_runner.hpp"
#include "platform/service_advertiser.hpp"
#include "platform/sound_server.hpp"
#include "platform/user_defaults.hpp"
#include "security/pairing_host.hpp"
#include "transport/ble_peripheral.hpp"
#include "transport/frame_server.hpp"
#include "transport/http_receiver.hpp"

namespace quorell {

class MemoryAudioSystem;

// Shows the pairing prompt (or hides it for nullopt) and reports the user's answer.
class PairingPresenter {
 public:
  virtual ~PairingPresenter() = default;
  virtual void show(const std::optional<PairingHost::Prompt>& prompt) = 0;
};

struct MacModelEnvironment {
  MacModelEnvironment(MainQueue& queue, const Clock& time, Keychain& keys, UserDefaults& settings,
                      KeyEventPoster& events, Workspace& desktop)
      : mainQueue(queue),
        clock(time),
        keychain(keys),
        defaults(settings),
        keyPoster(events),
        workspace(desktop) {}

  MainQueue& mainQueue;
  const Clock& clock;
  Keychain& keychain;
  UserDefaults& defaults;
  KeyEventPoster& keyPoster;                // remote keys and scrolling
  Workspace& workspace;                     // the frontmost application, for dictation profiles
  ServiceAdvertiser* advertiser = nullptr;  // null: nothing advertised
  std::function<std::vector<InterfaceAddress>()> interfaces;
  std::string computerName = "Компьютер";
  uint16_t httpPort = HTTPReceiver::kDefaultPort;
  std::string listenHost;  // TCP listener address; empty = every interface
  // The Bluetooth LE stack and the watcher of its channels' sockets; both null: a system
  // without Bluetooth (the status says it is unavailable).
  BluetoothSystem* bluetooth = nullptr;
  DescriptorWatcher* descriptorWatcher = nullptr;

  // The audio path. Without a sound server (null) there are no devices, nothing plays and
  // nothing is captured; reception still works.
  AudioSystem* audio = nullptr;
  SoundServer* soundServer = nullptr;
  AudioOutputEngineFactory outputEngines;  // empty: no output unit
  AudioCaptureUnitFactory captureUnits;    // empty: no capture unit
  // Runs the virtual microphone's install and removal; null: they fail.
  PrivilegedRunner* installRunner = nullptr;
  DriverInstaller::Paths installPaths;
  // Waits between looks for the installed devices, on the install thread; empty: a real sleep.
  std::function<void(double seconds)> installSleep;
  // This program's process, so its own capture never counts as another program recording.
  int32_t processID = 0;
  // Starting at login; null: not possible here (it reads as off and cannot be turned on).
  LoginItem* loginItem = nullptr;
};

class MacModel {
 public:
  static constexpr const char* kNoMicProblem = "Установите микрофон Quorell в настройках.";
  static constexpr const char* kPairingAccount = "macDevices";
  // This program's own application identifier (its desktop entry).
  static constexpr const char* kBundleID = "quorell";
  static constexpr size_t kLevelHistory = 36;
  static constexpr double kTickInterval = 0.1;
  // The pass-through capture keeps running this long after the last tick that needed it.
  static constexpr double kCaptureLinger = 1.5;
  // A failing capture start is tried again no sooner than this.
  static constexpr double kCaptureRetry = 2.0;
  // An output that has played nowhere for this long has lost its sound server.
  static constexpr double kOutputLostAfter = 1.0;
  static constexpr const char* kMovedPrefix = "Звук ушёл";
  static constexpr const char* kCapturePrefix = "Микрофон компьютера";
  static constexpr const char* kLoginItemProblem = "Не удалось изменить автозапуск: ";
  static constexpr const char* kOutputLost =
      "Звук ушёл: звуковой сервер не отвечает. Выключите и включите приём.";

  explicit MacModel(MacModelEnvironment env);
  ~MacModel();
  MacModel(const MacModel&) = delete;
  MacModel& operator=(const MacModel&) = delete;

  // Observable state (main thread).
  Observable<bool> isRunning{false};
  Observable<std::optional<LinkKind>> link;
  Observable<float> level{0.0f};
  Observable<std::vector<float>> levels{std::vector<float>(kLevelHistory, 0.0f)};
  Observable<std::optional<std::string>> problem;
  Observable<std::string> bluetoothState{"выключен"};
  Observable<std::vector<PairedPeer>> pairedDevices;
  Observable<bool> introDone{false};
  // Whether the coding agent's settings hold both of this program's hooks.
  Observable<bool> claudeHooksInstalled{false};
  // Output devices other than the virtual microphone's own feed.
  Observable<std::vector<AudioDevice>> devices;
  // The device the virtual microphone output plays into. Setting it directly takes effect at
  // the next start.
  Observable<std::optional<uint32_t>> selectedID;
  // The feed is selected: the Mac microphone is passed through and the virtual microphone is
  // kept as the default input.
  Observable<bool> usesOwnMic{false};
  Observable<bool> watchIsVoice{false};
  Observable<std::optional<uint32_t>> sourceID;
  Observable<std::string> sourceName;
  Observable<std::vector<AudioDevice>> realMics;
  Observable<bool> keepsDefaultMic{true};
  Observable<std::optional<std::string>> keeperNotice;
  Observable<bool> isInstallingMic{false};
  Observable<std::optional<std::string>> installError;
  // The program is registered to start at login; what the user last chose once they choose.
  Observable<bool> opensAtLogin{false};

  void start();
  void stop();
  void onTick();
  void refresh();
  bool updateState();
  std::optional<std::string> localAddress() const;
  // Setup is incomplete: no output device, no permission to post keys, or the selected
  // dictation profile is missing or has no shortcut.
  bool needsSetup() const;

  // Installs or removes the coding agent's hooks, then shows the outcome.
  void setClaudeHooks(bool install);

  // Microphone routing.
  // "Quorell" with the own driver, else the selected device's name, else "—".
  std::string outputName() const;
  // Installs (or removes) the virtual microphone on a background thread; ignored while one
  // runs. Reception is stopped and started again when it is done.
  void installMic(bool uninstall);
  // The user's Mac microphone; none: no preference.
  void chooseSourceMic(const std::optional<AudioDevice>& device);
  // Reads the output devices again (and keeps a selection that is still there).
  void refreshDevices();
  // The installed virtual microphone differs from the one this program carries.
  bool micNeedsUpdate() const { return installer_.needsUpdate(); }
  void setKeepsDefaultMic(bool keeps);
  // Registers or unregisters the login item unless it already matches; a failure shows in
  // `problem` and the choice stays as the user made it.
  void setOpensAtLogin(bool opens);
  // Gives the default input back to a real microphone; also run when the program ends.
  void handBackDefaultMic();

  // The user's answer to the prompt of `pairing` (PairingHost::Prompt::pairing).
  void decidePairing(uint64_t pairing, bool accept);
  void setPairingPresenter(PairingPresenter* presenter) { presenter_ = presenter; }

  FrameRouter& router() { return *router_; }
  PairingHost& pairing() { return *pairing_; }
  RingBuffer& ring() { return ring_; }
  FrameServer& frameServer() { return *frameServer_; }
  HTTPReceiver& httpReceiver() { return *httpReceiver_; }
  BLEPeripheral& bluetoothPeripheral() { return *ble_; }
  AgentBridge& agent() { return *agent_; }
  KeyPresser& keys() { return *keys_; }
  VirtualMicOutput& output() { return output_; }
  SourceMic& sourceMic() { return sourceMic_; }
  VoiceMix& mix() { return mix_; }
  const WatchVoice& watchVoice() const { return watchVoice_; }
  const AudioDeviceCatalog& catalog() const { return catalog_; }
  DefaultMic& keeper() { return keeper_; }
  int64_t ticks() const { return ticks_; }
  const std::string& computerName() const { return env_.computerName; }

 private:
  TxtRecord advertisedTxt() const;
  bool selectionIsStale() const;
  Status startOutput();
  void checkOutputDevice(double now);
  void commandHook(RemoteCommand command, std::optional<uint8_t> value);
  void syncWatchVoice();
  void passThroughStep(double now);
  std::optional<uint32_t> sourceChoice() const;
  void ensureCapture(double now);
  void finishInstall(std::optional<std::string> message, bool uninstall, bool wasRunning);

  MacModelEnvironment env_;
  // Stand-ins for a sound server or a privileged runner the environment does not give: a
  // server that never answers, a runner that cannot start.
  std::unique_ptr<MemoryAudioSystem> noServer_;
  std::unique_ptr<PrivilegedRunner> noRunner_;
  std::unique_ptr<BluetoothSystem> noBluetooth_;
  std::unique_ptr<DescriptorWatcher> noWatcher_;
  AudioDeviceCatalog catalog_;
  DefaultMic keeper_;
  DriverInstaller installer_;
  RingBuffer ring_;
  VoiceMix mix_;
  WatchVoice watchVoice_;
  SourceMic sourceMic_;
  // Declared after the rings and the mix it renders from, so it is destroyed first.
  VirtualMicOutput output_;
  double captureNeededAt_ = WatchVoice::kDistantPast;
  double lastCaptureTry_ = WatchVoice::kDistantPast;
  // Since when a running output has played into no device at all.
  std::optional<double> outputLostSince_;
  std::thread installThread_;
  std::unique_ptr<KeyPresser> keys_;
  std::unique_ptr<PairingHost> pairing_;
  std::unique_ptr<FrameRouter> router_;
  std::unique_ptr<FrameServer> frameServer_;
  std::unique_ptr<HTTPReceiver> httpReceiver_;
  std::unique_ptr<BLEPeripheral> ble_;
  std::unique_ptr<AgentBridge> agent_;
  std::unique_ptr<RepeatingTimer> tick_;
  PairingPresenter* presenter_ = nullptr;
  int64_t ticks_ = 0;
  // Callbacks hold this weakly: a callback that runs after the model is gone does nothing.
  std::shared_ptr<MacModel*> self_;
};

}  // namespace quorell
