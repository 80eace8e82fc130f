// The voice's way into the virtual microphone: which output device the voice plays into, the
// output itself, the computer's own microphone passed through while the watch is silent, the
// keeper that holds the virtual microphone as the default input, and installing the virtual
// microphone.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/ring_buffer.hpp"
#include "audio/source_mic.hpp"
#include "audio/virtual_mic_output.hpp"
#include "audio/voice_mix.hpp"
#include "audio/watch_voice.hpp"
#include "devices/audio_device_catalog.hpp"
#include "devices/default_mic.hpp"
#include "devices/driver_installer.hpp"
#include "link/payloads.hpp"
#include "model/model_environment.hpp"
#include "model/problem_board.hpp"
#include "platform/base/status.hpp"
#include "platform/observable.hpp"

namespace quorell {

class MemoryAudioSystem;

class MicRouting {
 public:
  // The pass-through capture keeps running this long after the last tick that needed it.
  static constexpr double kCaptureLinger = 1.5;
  // A failing capture start is tried again no sooner than this.
  static constexpr double kCaptureRetry = 2.0;
  // An output that has played nowhere for this long has lost its sound server.
  static constexpr double kOutputLostAfter = 1.0;
  static constexpr const char* kOutputLost =
      "Звук ушёл: звуковой сервер не отвечает. Выключите и включите приём.";

  MicRouting(ModelEnvironment& env, ProblemBoard& problems);
  ~MicRouting();
  MicRouting(const MicRouting&) = delete;
  MicRouting& operator=(const MicRouting&) = delete;

  // Output devices other than the virtual microphone's own feed.
  Observable<std::vector<AudioDevice>> devices;
  // The device the virtual microphone output plays into. Setting it directly takes effect at
  // the next start.
  Observable<std::optional<uint32_t>> selectedID;
  // The feed is selected: the computer's microphone is passed through and the virtual
  // microphone is kept as the default input.
  Observable<bool> usesOwnMic{false};
  Observable<bool> watchIsVoice{false};
  Observable<std::optional<uint32_t>> sourceID;
  Observable<std::string> sourceName;
  Observable<std::vector<AudioDevice>> realMics;
  Observable<bool> keepsDefaultMic{true};
  Observable<std::optional<std::string>> keeperNotice;
  Observable<bool> isInstallingMic{false};
  Observable<std::optional<std::string>> installError;

  // Before reception starts: chooses the device again when the selection went stale, and
  // whether the own driver is in use. Then starts the output when a device is selected.
  Status start();
  void stop();
  // One tick of the pass-through with the own driver, at `now`; `heard` says whether the
  // watch's voice arrived recently.
  void passThroughStep(double now, bool heard);
  // The output moved to another device, or plays into nothing at all.
  void checkOutputDevice(double now);
  // A remote command: ending commands let the watch's voice fade, a dictation start opens it.
  void noteCommand(RemoteCommand command, std::optional<uint8_t> value, double now);
  // Reads the microphones and the pass-through's source again.
  void refreshSources();
  // The device whose recorders count as dictating: the virtual microphone with the own
  // driver, else the selected output.
  std::optional<uint32_t> watchedDevice() const;
  // The pass-through's source is an external microphone.
  bool sourceIsExternal() const;

  // "Quorell" with the own driver, else the selected device's name, else "—".
  std::string outputName() const;
  // Installs (or removes) the virtual microphone on a background thread; ignored while one
  // runs. `onInstalled` runs on the main queue when it is done, with whether reception ran.
  void installMic(bool uninstall, bool wasRunning);
  std::function<void(bool wasRunning)> onInstalled;
  // The user's own microphone; none: no preference.
  void chooseSourceMic(const std::optional<AudioDevice>& device);
  // Reads the output devices again (and keeps a selection that is still there).
  void refreshDevices();
  // The installed virtual microphone differs from the one this program carries.
  bool micNeedsUpdate() const { return installer_.needsUpdate(); }
  void setKeepsDefaultMic(bool keeps);
  // Gives the default input back to a real microphone; also run when the program ends.
  void handBackDefaultMic();

  RingBuffer& ring() { return ring_; }
  VirtualMicOutput& output() { return output_; }
  SourceMic& sourceMic() { return sourceMic_; }
  VoiceMix& mix() { return mix_; }
  const WatchVoice& watchVoice() const { return watchVoice_; }
  const AudioDeviceCatalog& catalog() const { return catalog_; }
  DefaultMic& keeper() { return keeper_; }
  // The sound server the tick reads in one batch.
  AudioSystem& audio();

 private:
  bool selectionIsStale() const;
  Status startOutput();
  void syncWatchVoice();
  std::optional<uint32_t> sourceChoice() const;
  void ensureCapture(double now);
  void finishInstall(std::optional<std::string> message, bool uninstall, bool wasRunning);

  ModelEnvironment& env_;
  ProblemBoard& problems_;
  // Stand-ins for a sound server or a privileged runner the environment does not give: a
  // server that never answers, a runner that cannot start.
  std::unique_ptr<MemoryAudioSystem> noServer_;
  std::unique_ptr<PrivilegedRunner> noRunner_;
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
  // Callbacks hold this weakly: a callback that runs after the routing is gone does nothing.
  std::shared_ptr<MicRouting*> self_;
};

}  // namespace quorell
