#include "model/mic_routing.hpp"

#include <algorithm>
#include <chrono>

#include "devices/virtual_mic_driver.hpp"
#include "platform/doubles/memory_audio_system.hpp"

namespace quorell {
namespace {

// A server that never answers: no devices, no default input, no modules.
std::unique_ptr<MemoryAudioSystem> silentServer() {
  auto server = std::make_unique<MemoryAudioSystem>();
  server->setUnreachable(true);
  return server;
}

// Stands in when the environment gives no way to run commands as administrator.
class NoPrivilegedRunner final : public PrivilegedRunner {
 public:
  Result run(const std::string&) override {
    return Result{std::nullopt, {}, DriverInstaller::kFailedWithoutText};
  }
};

}  // namespace

MicRouting::MicRouting(ModelEnvironment& env, ProblemBoard& problems)
    : env_(env),
      problems_(problems),
      noServer_(env_.audio && env_.soundServer ? nullptr : silentServer()),
      noRunner_(env_.installRunner ? nullptr : std::make_unique<NoPrivilegedRunner>()),
      catalog_(env_.audio ? *env_.audio : *noServer_, env_.processID),
      keeper_(DefaultMic::System::of(catalog_), env_.defaults),
      installer_(env_.installPaths, env_.installRunner ? *env_.installRunner : *noRunner_,
                 env_.soundServer ? *env_.soundServer : *noServer_),
      ring_(env_.clock, 16000, 2.0, 0.2, 1.5),
      sourceMic_(env_.clock, env_.captureUnits),
      output_(env_.mainQueue, env_.outputEngines),
      self_(std::make_shared<MicRouting*>(this)) {
  keepsDefaultMic.set(env_.defaults.boolean(DefaultMic::kKeepsDefaultMicKey).value_or(true));
  refreshDevices();
}

MicRouting::~MicRouting() {
  self_.reset();
  // The install thread uses the installer and the catalog; its result finds no routing.
  if (installThread_.joinable()) installThread_.join();
  stop();
}

AudioSystem& MicRouting::audio() { return env_.audio ? *env_.audio : *noServer_; }

Status MicRouting::start() {
  if (selectionIsStale()) refreshDevices();
  // A device picked directly since the last choice decides whether the own driver is in use.
  const std::optional<uint32_t> selected = selectedID.get();
  usesOwnMic.set(selected && selected == catalog_.deviceForUID(VirtualMicDriver::kFeedUID));
  if (!selected) return Status::success();
  return startOutput();
}

void MicRouting::stop() {
  handBackDefaultMic();
  sourceMic_.stop();
  watchVoice_.clear();
  syncWatchVoice();
  output_.stop();
  outputLostSince_.reset();
}

void MicRouting::passThroughStep(double now, bool heard) {
  if (!usesOwnMic.get()) return;
  watchVoice_.update(heard, now);
  syncWatchVoice();
  const std::optional<uint32_t> virtualMic = catalog_.deviceForUID(VirtualMicDriver::kMicUID);
  if (!virtualMic) {
    if (sourceMic_.running()) sourceMic_.stop();
    return;
  }
  if (keepsDefaultMic.get() && keeper_.check(*virtualMic, now)) {
    keeperNotice.set(keeper_.pausedReason());
    refreshSources();
  }
  if (!mix_.watch() && catalog_.isRunningSomewhere(*virtualMic)) {
    captureNeededAt_ = now;
    ensureCapture(now);
    return;
  }
  if (sourceMic_.running() && now - captureNeededAt_ > kCaptureLinger) sourceMic_.stop();
}

void MicRouting::refreshSources() {
  realMics.set(catalog_.realMics());
  const std::optional<uint32_t> source = sourceChoice();
  sourceID.set(source);
  sourceName.set(source ? catalog_.deviceName(*source) : std::string("—"));
}

std::optional<uint32_t> MicRouting::watchedDevice() const {
  return usesOwnMic.get() ? catalog_.deviceForUID(VirtualMicDriver::kMicUID) : selectedID.get();
}

bool MicRouting::sourceIsExternal() const {
  return usesOwnMic.get() && sourceID.get() && !catalog_.isBuiltIn(*sourceID.get());
}

void MicRouting::refreshDevices() {
  const std::optional<uint32_t> feed = catalog_.deviceForUID(VirtualMicDriver::kFeedUID);
  std::vector<AudioDevice> outputs;
  for (AudioDevice& device : catalog_.allDevices()) {
    if (device.outputChannels > 0 && device.id != feed) outputs.push_back(std::move(device));
  }
  devices.set(outputs);
  if (feed) {
    selectedID.set(feed);
    usesOwnMic.set(true);
    return;
  }
  const std::optional<uint32_t> selected = selectedID.get();
  const bool stillThere =
      selected && std::any_of(outputs.begin(), outputs.end(),
                              [&](const AudioDevice& device) { return device.id == *selected; });
  if (!stillThere) selectedID.set(std::nullopt);
  usesOwnMic.set(false);
}

// A sound server that restarted numbers its devices anew, and the virtual microphone may have
// been installed or removed by another process meanwhile: a selection that no longer names an
// output device is chosen again, while a device the user picked that is still there stays.
bool MicRouting::selectionIsStale() const {
  const std::optional<uint32_t> selected = selectedID.get();
  return !selected || catalog_.channelCount(*selected, AudioScope::output) == 0;
}

Status MicRouting::startOutput() {
  if (!selectedID.get()) return VirtualMicError::noOutputUnit().failure();
  return output_.start(*selectedID.get(), ring_, mix_,
                       usesOwnMic.get() ? sourceMic_.fifo() : nullptr, sourceMic_.sampleRate());
}

std::string MicRouting::outputName() const {
  if (usesOwnMic.get()) return "Quorell";
  const std::optional<uint32_t> selected = selectedID.get();
  if (selected) {
    for (const AudioDevice& device : devices.get()) {
      if (device.id == *selected && !device.name.empty()) return device.name;
    }
  }
  return "—";
}

// An output with no device for a moment is normal while it re-points itself after a
// configuration change, so only one that stays without a device for a second (the sound
// server went away) is reported.
void MicRouting::checkOutputDevice(double now) {
  const std::optional<uint32_t> selected = selectedID.get();
  if (selected && output_.engine()) {
    const std::optional<uint32_t> current = output_.currentDevice();
    if (current && *current != *selected) {
      outputLostSince_.reset();
      std::string text = "Звук ушёл в «";
      text += catalog_.deviceName(*current);
      text += "». Выключите и включите приём.";
      problems_.set(ProblemSource::outputDevice, std::move(text));
      return;
    }
    if (!current) {
      if (!outputLostSince_) outputLostSince_ = now;
      if (now - *outputLostSince_ >= kOutputLostAfter)
        problems_.set(ProblemSource::outputDevice, kOutputLost);
      return;
    }
  }
  outputLostSince_.reset();
  problems_.clear(ProblemSource::outputDevice);
}

void MicRouting::noteCommand(RemoteCommand command, std::optional<uint8_t> value, double now) {
  const double buffered = ring_.bufferedSeconds();
  const bool ends = command == RemoteCommand::send || command == RemoteCommand::cancel ||
                    command == RemoteCommand::dictationStop || command == RemoteCommand::micOff;
  if (ends && watchVoice_.isOn && !watchVoice_.releaseAt) {
    watchVoice_.scheduleRelease(now, buffered);
  }
  // Value 1 marks a start the watch does not speak into.
  if (command == RemoteCommand::dictationStart && value != uint8_t{1}) watchVoice_.begin(now);
  syncWatchVoice();
}

void MicRouting::syncWatchVoice() {
  const bool watch = usesOwnMic.get() && watchVoice_.isOn;
  mix_.setWatch(watch);
  watchIsVoice.set(watch);
}

std::optional<uint32_t> MicRouting::sourceChoice() const {
  if (!keepsDefaultMic.get()) {
    const std::optional<uint32_t> input = catalog_.defaultInput();
    if (input && input != catalog_.deviceForUID(VirtualMicDriver::kMicUID) &&
        catalog_.channelCount(*input, AudioScope::input) > 0) {
      return input;
    }
  }
  return keeper_.preferredSource();
}

void MicRouting::ensureCapture(double now) {
  const std::optional<uint32_t> source = sourceChoice();
  if (!source) return;
  const double rate = catalog_.nominalSampleRate(*source);
  if (sourceMic_.running() && sourceMic_.deviceID() == source &&
      (rate == 0 || rate == sourceMic_.sampleRate())) {
    return;
  }
  if (now - lastCaptureTry_ < kCaptureRetry) return;
  lastCaptureTry_ = now;
  if (const Status status = sourceMic_.start(*source); !status) {
    problems_.set(ProblemSource::capture, status.message());
    return;
  }
  // A capture at another rate has a new fifo; the output must play that one, at its rate.
  if (output_.passthroughRate() != sourceMic_.sampleRate() && selectedID.get()) {
    if (const Status status = startOutput(); !status) {
      problems_.set(ProblemSource::reception, status.message());
      return;
    }
  }
  problems_.clear(ProblemSource::capture);
}

void MicRouting::chooseSourceMic(const std::optional<AudioDevice>& device) {
  const std::optional<std::string> uid = device ? catalog_.deviceUID(device->id) : std::nullopt;
  if (uid) {
    env_.defaults.setText(DefaultMic::kSourceMicUIDKey, *uid);
  } else {
    env_.defaults.remove(DefaultMic::kSourceMicUIDKey);
  }
  keeper_.resume();
  keeperNotice.set(std::nullopt);
  refreshSources();
}

void MicRouting::setKeepsDefaultMic(bool keeps) {
  env_.defaults.setBoolean(DefaultMic::kKeepsDefaultMicKey, keeps);
  keepsDefaultMic.set(keeps);
  keeper_.resume();
  keeperNotice.set(std::nullopt);
  if (!keeps) handBackDefaultMic();
}

void MicRouting::handBackDefaultMic() {
  if (const auto virtualMic = catalog_.deviceForUID(VirtualMicDriver::kMicUID)) {
    keeper_.giveBack(*virtualMic);
  }
}

void MicRouting::installMic(bool uninstall, bool wasRunning) {
  if (isInstallingMic.get()) return;
  isInstallingMic.set(true);
  installError.set(std::nullopt);
  // The previous install has posted its result, so its thread is finishing or done.
  if (installThread_.joinable()) installThread_.join();
  std::weak_ptr<MicRouting*> weak = self_;
  // The thread touches only the installer, the catalog, the clock and the queue, all of which
  // outlive it: the destructor joins it.
  installThread_ = std::thread([this, weak, uninstall, wasRunning] {
    std::function<void(double)> sleep = env_.installSleep;
    if (!sleep) {
      sleep = [](double seconds) {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
      };
    }
    std::optional<std::string> message =
        installer_.installAndWait(uninstall, catalog_, env_.clock, sleep);
    env_.mainQueue.post([weak, message = std::move(message), uninstall, wasRunning]() mutable {
      if (auto self = weak.lock())
        (*self)->finishInstall(std::move(message), uninstall, wasRunning);
    });
  });
}

void MicRouting::finishInstall(std::optional<std::string> message, bool uninstall,
                               bool wasRunning) {
  isInstallingMic.set(false);
  const bool failed = message.has_value();
  installError.set(std::move(message));
  if (!failed && !uninstall && !catalog_.deviceForUID(VirtualMicDriver::kFeedUID)) {
    installError.set(std::string(DriverInstaller::kNotShown));
  }
  if (onInstalled) onInstalled(wasRunning);
}

}  // namespace quorell
