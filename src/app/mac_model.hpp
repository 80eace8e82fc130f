// The one object the user interface observes: owns the sink, the pairing host and the
// transports, starts and stops reception and runs the 0.1-second tick.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/agent_bridge.hpp"
#include "audio/ring_buffer.hpp"
#include "control/key_presser.hpp"
#include "link/audio_sink.hpp"
#include "platform/clock.hpp"
#include "platform/keychain.hpp"
#include "platform/main_queue.hpp"
#include "platform/network_interfaces.hpp"
#include "platform/observable.hpp"
#include "platform/service_advertiser.hpp"
#include "platform/user_defaults.hpp"
#include "security/pairing_host.hpp"
#include "transport/frame_server.hpp"
#include "transport/http_receiver.hpp"

namespace quorell {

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
  std::string computerName = "Mac";
  uint16_t httpPort = HTTPReceiver::kDefaultPort;
  std::string listenHost;  // TCP listener address; empty = every interface
};

class MacModel {
 public:
  static constexpr const char* kNoMicProblem = "Установите микрофон Quorell в настройках.";
  static constexpr const char* kPairingAccount = "macDevices";
  // This program's own application identifier (its desktop entry).
  static constexpr const char* kBundleID = "quorell";
  static constexpr size_t kLevelHistory = 36;
  static constexpr double kTickInterval = 0.1;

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
  // No output device is known yet on this system, so this stays absent.
  Observable<std::optional<uint32_t>> selectedID;

  void start();
  void stop();
  void onTick();
  void refresh();
  bool updateState();
  std::optional<std::string> localAddress() const;

  // Installs or removes the coding agent's hooks, then shows the outcome.
  void setClaudeHooks(bool install);

  // The Mac user's answer to the pairing prompt.
  void decidePairing(bool accept);
  void setPairingPresenter(PairingPresenter* presenter) { presenter_ = presenter; }

  AudioSink& sink() { return *sink_; }
  PairingHost& pairing() { return *pairing_; }
  RingBuffer& ring() { return ring_; }
  FrameServer& frameServer() { return *frameServer_; }
  HTTPReceiver& httpReceiver() { return *httpReceiver_; }
  AgentBridge& agent() { return *agent_; }
  KeyPresser& keys() { return *keys_; }
  int64_t ticks() const { return ticks_; }
  const std::string& computerName() const { return env_.computerName; }

 private:
  TxtRecord advertisedTxt() const;

  MacModelEnvironment env_;
  RingBuffer ring_;
  std::unique_ptr<KeyPresser> keys_;
  std::unique_ptr<PairingHost> pairing_;
  std::unique_ptr<AudioSink> sink_;
  std::unique_ptr<FrameServer> frameServer_;
  std::unique_ptr<HTTPReceiver> httpReceiver_;
  std::unique_ptr<AgentBridge> agent_;
  std::unique_ptr<RepeatingTimer> tick_;
  PairingPresenter* presenter_ = nullptr;
  int64_t ticks_ = 0;
  // Callbacks hold this weakly: a callback that runs after the model is gone does nothing.
  std::shared_ptr<MacModel*> self_;
};

}  // namespace quorell
