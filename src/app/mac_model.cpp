// The model's construction and wiring, reception, the tick, and the microphone routing: the
// output device, the Mac microphone pass-through, the default-input keeper and the install.
#include "app/mac_model.hpp"

#include <algorithm>
#include <chrono>

#include "agent/claude_hooks.hpp"
#include "agent/hook_token.hpp"
#include "agent/hook_token_file.hpp"
#include "app/local_address.hpp"
#include "devices/virtual_mic_driver.hpp"
#include "platform/base/absent_bluetooth.hpp"
#include "platform/base/text_case.hpp"
#include "platform/doubles/manual_descriptor_watcher.hpp"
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

// An absent text matches no prefix, so callers can pass `problem` as it stands even when there is
// no problem.
bool startsWith(const std::optional<std::string>& text, std::string_view prefix) {
  return text && text->starts_with(prefix);
}

}  // namespace

MacModel::MacModel(MacModelEnvironment env)
    : env_(std::move(env)),
      noServer_(env_.audio && env_.soundServer ? nullptr : silentServer()),
      noRunner_(env_.installRunner ? nullptr : std::make_unique<NoPrivilegedRunner>()),
      catalog_(env_.audio ? *env_.audio : *noServer_, env_.processID),
      keeper_(DefaultMic::System::of(catalog_), env_.defaults),
      installer_(env_.installPaths, env_.installRunner ? *env_.installRunner : *noRunner_,
                 env_.soundServer ? *env_.soundServer : *noServer_),
      ring_(env_.clock, 16000, 2.0, 0.2, 1.5),
      sourceMic_(env_.clock, env_.captureUnits),
      output_(env_.mainQueue, env_.outputEngines),
      self_(std::make_shared<MacModel*>(this)) {
  std::weak_ptr<MacModel*> weak = self_;
  // A setting that was never stored counts as on.
  keepsDefaultMic.set(env_.defaults.boolean(DefaultMic::kKeepsDefaultMicKey).value_or(true));
  // Also picks the output device, and that choice decides at the end of the constructor whether
  // reception starts by itself.
  refreshDevices();
  KeyPresserEnvironment keyEnv(env_.mainQueue, env_.clock, env_.defaults, env_.keyPoster,
                               env_.workspace);
  keyEnv.ownBundleID = kBundleID;
  keys_ = std::make_unique<KeyPresser>(keyEnv);

  pairing_ = std::make_unique<PairingHost>(std::string(kPairingAccount), env_.computerName,
                                           std::vector<PairedPeer>{}, env_.keychain, env_.defaults,
                                           env_.mainQueue, env_.clock);
  router_ = std::make_unique<FrameRouter>(ring_, *pairing_, env_.mainQueue, env_.clock);
  router_->onCommand = [weak](RemoteCommand command, std::optional<uint8_t> value) {
    if (auto self = weak.lock()) (*self)->commandHook(command, value);
  };
  // The profile callback is attached further down and reports later changes, so the present list
  // is handed over here.
  router_->setProfiles(keys_->profileStore().profileList());
  agent_ = std::make_unique<AgentBridge>(env_.mainQueue, env_.clock);

  router_->onAgentReply = [weak](const AgentReply& reply) {
    if (auto self = weak.lock()) (*self)->agent_->handleReply(reply, (*self)->env_.clock.now());
  };
  // The router lives as long as the bridge: both belong to the model.
  FrameRouter* router = router_.get();
  keys_->profileStore().onProfilesChange = [weak] {
    if (auto self = weak.lock())
      (*self)->router_->setProfiles((*self)->keys_->profileStore().profileList());
  };
  keys_->bufferedSeconds = [weak] {
    auto self = weak.lock();
    return self ? (*self)->ring_.bufferedSeconds() : 0.0;
  };
  keys_->holdAudio = [weak](double seconds) {
    if (auto self = weak.lock()) (*self)->ring_.hold(seconds);
  };
  // Asks the catalog afresh instead of reading isDictating, which can be up to three ticks old.
  // The call also publishes the new state to the router.
  keys_->isRecordingNow = [weak] {
    auto self = weak.lock();
    return self ? (*self)->updateState() : false;
  };
  // agent_ is declared after router_ and so destroyed before it, which is why these two callbacks
  // can hold a plain pointer.
  agent_->deviceIsNear = [router] { return router->reportedLink().has_value(); };
  agent_->onEvents = [router](const std::vector<AgentEvent>& events) { router->setAgent(events); };
  pairing_->onPrompt = [weak](std::optional<PairingHost::Prompt> prompt) {
    auto self = weak.lock();
    if (self && (*self)->presenter_) (*self)->presenter_->show(prompt);
  };
  pairing_->onDevicesChange = [weak] {
    if (auto self = weak.lock()) (*self)->pairedDevices.set((*self)->pairing_->peers());
  };

  // The record is built by a callback rather than passed as a value, so the address in it is
  // looked up when it is asked for.
  frameServer_ =
      std::make_unique<FrameServer>(*router_, env_.advertiser, [this] { return advertisedTxt(); });
  // A hook request is heard only with the secret token that installing the hooks wrote.
  auto hookToken = std::make_shared<HookTokenFile>(HookToken::path());
  httpReceiver_ = std::make_unique<HTTPReceiver>(*router_, env_.httpPort, StrangerLimits{},
                                                 [hookToken] { return hookToken->current(); });
  if (!env_.bluetooth || !env_.descriptorWatcher) {
    noBluetooth_ = std::make_unique<AbsentBluetooth>(env_.mainQueue);
    noWatcher_ = std::make_unique<ManualDescriptorWatcher>();
  }
  ble_ = std::make_unique<BLEPeripheral>(
      *router_, noBluetooth_ ? *noBluetooth_ : *env_.bluetooth,
      noWatcher_ ? *noWatcher_ : *env_.descriptorWatcher, env_.mainQueue);
  // Hook posts arrive on the receiver's thread; the bridge lives on the main thread.
  MainQueue& mainQueue = env_.mainQueue;
  // The queue is captured by itself so that the receiver's thread does not go through the model;
  // the model is looked up only once the posted work runs.
  httpReceiver_->onHook = [weak, &mainQueue](Bytes body, HTTPReceiver::Respond respond) {
    mainQueue.post([weak, body = std::move(body), respond = std::move(respond)]() mutable {
      // A request that outlives the model still gets an answer, an empty one, instead of being
      // left open.
      auto self = weak.lock();
      if (!self) {
        respond({});
        return;
      }
      (*self)->agent_->handleHook(body, (*self)->env_.clock.now(), std::move(respond));
    });
  };

  pairedDevices.set(pairing_->peers());
  // Someone who paired a device and set up a dictation shortcut before the onboarding existed
  // has nothing left to learn from it.
  if (!env_.defaults.has("introDone") && !pairedDevices.get().empty()) {
    for (const DictationProfile& profile : keys_->profileStore().profiles()) {
      // A built-in profile does not count even if it has a shortcut: only one the user added shows
      // that dictation was set up.
      if (!profile.isBuiltIn() && profile.shortcut) {
        env_.defaults.setBoolean("introDone", true);
        break;
      }
    }
  }
  // Read after the block above, so an onboarding just marked as done is seen here and by the start
  // decision below.
  introDone.set(env_.defaults.boolean("introDone").value_or(false));
  opensAtLogin.set(env_.loginItem && env_.loginItem->isEnabled());
  // Hooks an earlier version installed send what the receiver no longer hears (or no token).
  ClaudeHooks::updateOutdated();
  // Read after updateOutdated, so the flag shows the settings as that call left them.
  claudeHooksInstalled.set(ClaudeHooks::installedNow());
  refresh();
  // With no output device and the onboarding not done, the model stays idle until start() is
  // called.
  if (selectedID.get() || env_.defaults.boolean("introDone").value_or(false)) start();
}

MacModel::~MacModel() {
  // Dropped first, so that callbacks still in the queue fail to lock it. The install thread is
  // joined before stop(), because both use the catalog.
  self_.reset();
  // The install thread uses the installer and the catalog; its result finds no model.
  if (installThread_.joinable()) installThread_.join();
  stop();
}

TxtRecord MacModel::advertisedTxt() const {
  TxtRecord txt{{"name", env_.computerName}};
  if (auto address = localAddress()) txt["direct"] = *address + ":" + std::to_string(env_.httpPort);
  return txt;
}

// Brings up the output, the frame server, the HTTP receiver and Bluetooth in turn. A failed step
// calls stop() to undo the earlier ones and leaves its message in `problem`. Without an output
// device the first step is skipped and reception still runs, with kNoMicProblem shown.
void MacModel::start() {
  if (selectionIsStale()) refreshDevices();
  // A device picked directly since the last choice decides whether the own driver is in use.
  const std::optional<uint32_t> selected = selectedID.get();
  // The test for a selection matters: with nothing selected and no feed installed, two empty
  // optionals would compare equal and turn the pass-through on.
  usesOwnMic.set(selected && selected == catalog_.deviceForUID(VirtualMicDriver::kFeedUID));
  if (selectedID.get()) {
    if (const Status status = startOutput(); !status) {
      stop();
      problem.set(status.message());
      return;
    }
  }
  if (const Status status = frameServer_->start(env_.listenHost); !status) {
    stop();
    problem.set(status.message());
    return;
  }
  if (const Status status = httpReceiver_->start(); !status) {
    stop();
    problem.set(status.message());
    return;
  }
  ble_->start();
  isRunning.set(true);
  if (!selectedID.get()) {
    problem.set(std::string(kNoMicProblem));
  } else {
    problem.set(std::nullopt);
  }
  std::weak_ptr<MacModel*> weak = self_;
  tick_ = env_.mainQueue.repeat(kTickInterval, [weak] {
    if (auto self = weak.lock()) (*self)->onTick();
  });
}

// Also reached from a failed start, from finishInstall and from the destructor, so it can run when
// some or all parts were never started.
void MacModel::stop() {
  handBackDefaultMic();
  sourceMic_.stop();
  // The mix and watchIsVoice keep their own copies of this state, so clearing it must be followed
  // by the sync.
  watchVoice_.clear();
  syncWatchVoice();
  tick_.reset();
  frameServer_->stop();
  httpReceiver_->stop();
  ble_->stop();
  bluetoothState.set(ble_->state());
  output_.stop();
  outputLostSince_.reset();
  isRunning.set(false);
  link.set(std::nullopt);
  level.set(0.0f);
  // Zeroed at the same length, because onTick shifts the history by one and never grows it back.
  levels.set(std::vector<float>(levels.get().size(), 0.0f));
}

void MacModel::onTick() {
  // One look at the sound server answers the whole tick's questions.
  AudioSystem::ReadBatch batch(env_.audio ? *env_.audio : *noServer_);
  const double now = env_.clock.now();
  output_.wakeIfWaiting();
  pairing_->expirePending();
  ++ticks_;
  // With a tick of 0.1 seconds this runs about every 0.3 seconds, and the refresh below, on each
  // tenth tick, about once a second.
  if (ticks_ % 3 == 0) updateState();
  if (usesOwnMic.get()) passThroughStep(now);
  if (ticks_ % 10 == 0) refresh();
  link.set(router_->reportedLink());
  bluetoothState.set(ble_->state());
  // Without a link the level is forced to zero, whatever the ring still reports.
  level.refresh(link.get() ? ring_.recentLevel() : 0.0f);
  // The oldest value leaves at the front and the newest joins at the end. The 36 values span about
  // 3.6 seconds.
  if (!levels.get().empty()) {
    std::vector<float> history = levels.get();
    history.erase(history.begin());
    history.push_back(level.get());
    levels.refresh(std::move(history));
  }
  checkOutputDevice(now);
}

void MacModel::refresh() {
  if (auto address = localAddress()) {
    router_->setInfo(MacInfo{*address + ":" + std::to_string(env_.httpPort), env_.computerName});
  } else {
    router_->setInfo(std::nullopt);
  }
  realMics.set(catalog_.realMics());
  const std::optional<uint32_t> source = sourceChoice();
  sourceID.set(source);
  sourceName.set(source ? catalog_.deviceName(*source) : std::string("—"));
}

// Works out whether the watched microphone is being recorded, publishes that to the router and to
// isDictating, and returns it. With the own driver the device to watch is the virtual microphone,
// since selectedID then names its feed, the side that is played into.
bool MacModel::updateState() {
  const std::optional<uint32_t> watched =
      usesOwnMic.get() ? catalog_.deviceForUID(VirtualMicDriver::kMicUID) : selectedID.get();
  bool recording = false;
  if (watched) {
    std::optional<std::string> prefix;
    if (auto profile = keys_->profileStore().selectedProfile()) prefix = profile->appBundleID;
    recording = catalog_.isRecordingFrom(*watched, prefix);
  }
  const bool external = usesOwnMic.get() && sourceID.get() && !catalog_.isBuiltIn(*sourceID.get());
  // Bit 0 means recording, bit 1 a source microphone that is not built in: recording through an
  // external microphone gives 3, an idle external one 2. Without the own driver bit 1 stays clear.
  router_->setState(static_cast<uint8_t>((recording ? 1 : 0) + (external ? 2 : 0)));
  keys_->isDictating.set(recording);
  return recording;
}

bool MacModel::needsSetup() const {
  if (!selectedID.get() || !keys_->isTrusted.get()) return true;
  const auto profile = keys_->profileStore().selectedProfile();
  return !profile || !profile->shortcut;
}

std::optional<std::string> MacModel::localAddress() const {
  if (!env_.interfaces) return std::nullopt;
  // The qualifier is needed: inside the class the bare name finds this method, which takes no
  // arguments.
  return quorell::localAddress(env_.interfaces());
}

void MacModel::decidePairing(uint64_t pairing, bool accept) {
  pairing_->decide(pairing, accept);
}

void MacModel::setClaudeHooks(bool install) {
  const auto outcome = ClaudeHooks::apply(install);
  // Taken from the outcome, not from the request, so a change that failed does not show as made.
  // The next line also clears an older problem when the change succeeds.
  claudeHooksInstalled.set(outcome.installed);
  problem.set(outcome.problem);
}

// Microphone routing.

void MacModel::refreshDevices() {
  const std::optional<uint32_t> feed = catalog_.deviceForUID(VirtualMicDriver::kFeedUID);
  std::vector<AudioDevice> outputs;
  // When no feed is installed the comparison with the empty optional is always unequal, so every
  // device with output channels is kept.
  for (AudioDevice& device : catalog_.allDevices()) {
    if (device.outputChannels > 0 && device.id != feed) outputs.push_back(std::move(device));
  }
  devices.set(outputs);
  // An installed feed wins over any other selection, including a device the user picked.
  if (feed) {
    selectedID.set(feed);
    usesOwnMic.set(true);
    return;
  }
  const std::optional<uint32_t> selected = selectedID.get();
  const bool stillThere =
      selected && std::any_of(outputs.begin(), outputs.end(),
                              [&](const AudioDevice& device) { return device.id == *selected; });
  if (!stillThere) {
    std::optional<uint32_t> loopback;
    for (const AudioDevice& device : outputs) {
      // The name is upper-cased first, so its letter case does not matter. The first match is
      // taken; without one the selection becomes empty.
      if (upperCased(device.name).find("BLACKHOLE") != std::string::npos) {
        loopback = device.id;
        break;
      }
    }
    selectedID.set(loopback);
  }
  usesOwnMic.set(false);
}

// A sound server that restarted numbers its devices anew, and the virtual microphone may have
// been installed or removed by another process meanwhile: a selection that no longer names an
// output device is chosen again, while a device the user picked that is still there stays.
bool MacModel::selectionIsStale() const {
  const std::optional<uint32_t> selected = selectedID.get();
  return !selected || catalog_.channelCount(*selected, AudioScope::output) == 0;
}

Status MacModel::startOutput() {
  if (!selectedID.get()) return VirtualMicError::noOutputUnit().failure();
  // Hands the output the capture's present fifo and rate, so it must be called again when the
  // capture restarts at another rate. Without the own driver the fifo is null and nothing is
  // passed through.
  return output_.start(*selectedID.get(), ring_, mix_,
                       usesOwnMic.get() ? sourceMic_.fifo() : nullptr, sourceMic_.sampleRate());
}

std::string MacModel::outputName() const {
  if (usesOwnMic.get()) return "Quorell";
  const std::optional<uint32_t> selected = selectedID.get();
  if (selected) {
    for (const AudioDevice& device : devices.get()) {
      if (device.id == *selected && !device.name.empty()) return device.name;
    }
  }
  return "—";
}

// The output moved to another device (the user or the server moved its stream), or plays into
// nothing at all. An output with no device for a moment is normal while it re-points itself
// after a configuration change, so only one that stays without a device for a second (the
// sound server went away) is reported.
void MacModel::checkOutputDevice(double now) {
  const std::optional<uint32_t> selected = selectedID.get();
  if (selected && output_.engine()) {
    const std::optional<uint32_t> current = output_.currentDevice();
    if (current && *current != *selected) {
      outputLostSince_.reset();
      // The text has to begin with kMovedPrefix, or the last line of this method would not clear
      // it once the output is back.
      std::string text = "Звук ушёл в «";
      text += catalog_.deviceName(*current);
      text += "». Выключите и включите приём.";
      problem.set(std::move(text));
      return;
    }
    if (!current) {
      // The time of the first miss is kept. If the device vanished at 10.0, a tick at 10.5 stays
      // silent and one at 11.2 reports the loss.
      if (!outputLostSince_) outputLostSince_ = now;
      if (now - *outputLostSince_ >= kOutputLostAfter) problem.set(std::string(kOutputLost));
      return;
    }
  }
  outputLostSince_.reset();
  // Reached when the output plays where it should, or when there is no output to check. Both
  // messages set above begin with this prefix; problems from elsewhere are left alone.
  if (startsWith(problem.get(), kMovedPrefix)) problem.set(std::nullopt);
}

void MacModel::commandHook(RemoteCommand command, std::optional<uint8_t> value) {
  // Measured before keys_->handle, which can reach the same ring through holdAudio.
  const double buffered = ring_.bufferedSeconds();
  const double now = env_.clock.now();
  const bool ends = command == RemoteCommand::send || command == RemoteCommand::cancel ||
                    command == RemoteCommand::dictationStop || command == RemoteCommand::micOff;
  // A release that is already scheduled is not moved by a second ending command, such as micOff
  // after dictationStop.
  if (ends && watchVoice_.isOn && !watchVoice_.releaseAt) {
    watchVoice_.scheduleRelease(now, buffered);
  }
  // Value 1 marks a start the watch does not speak into.
  if (command == RemoteCommand::dictationStart && value != uint8_t{1}) watchVoice_.begin(now);
  // A start without a value counts as spoken into the watch, because an empty optional never
  // equals 1.
  syncWatchVoice();
  keys_->handle(command, value);
}

// Copies the watch state to the audio mix and to the interface, and is called after each change to
// watchVoice_. Without the own driver both read false even while the watch voice is on.
void MacModel::syncWatchVoice() {
  const bool watch = usesOwnMic.get() && watchVoice_.isOn;
  mix_.setWatch(watch);
  watchIsVoice.set(watch);
}

// One tick of the pass-through: update who is speaking, keep the default input, then run or end
// the capture. The capture is wanted only while the computer's microphone is the voice and the
// virtual microphone is in use.
void MacModel::passThroughStep(double now) {
  watchVoice_.update(router_->heardRecently(), now);
  syncWatchVoice();
  const std::optional<uint32_t> virtualMic = catalog_.deviceForUID(VirtualMicDriver::kMicUID);
  if (!virtualMic) {
    if (sourceMic_.running()) sourceMic_.stop();
    return;
  }
  if (keepsDefaultMic.get() && keeper_.check(*virtualMic, now)) {
    keeperNotice.set(keeper_.pausedReason());
    // Shows the source at once instead of leaving it to the next tenth tick.
    refresh();
  }
  if (!mix_.watch() && catalog_.isRunningSomewhere(*virtualMic)) {
    captureNeededAt_ = now;
    ensureCapture(now);
    return;
  }
  // The linger spares a restart over short gaps: if last needed at 20.0, the capture still runs at
  // 21.4 and stops on the first tick past 21.5.
  if (sourceMic_.running() && now - captureNeededAt_ > kCaptureLinger) sourceMic_.stop();
}

// The system's default input is followed only when the program does not keep that default for
// itself. The virtual microphone is ruled out, as capturing it would feed its own sound back into
// it. Otherwise the keeper's preference decides.
std::optional<uint32_t> MacModel::sourceChoice() const {
  if (!keepsDefaultMic.get()) {
    const std::optional<uint32_t> input = catalog_.defaultInput();
    if (input && input != catalog_.deviceForUID(VirtualMicDriver::kMicUID) &&
        catalog_.channelCount(*input, AudioScope::input) > 0) {
      return input;
    }
  }
  return keeper_.preferredSource();
}

void MacModel::ensureCapture(double now) {
  const std::optional<uint32_t> source = sourceChoice();
  if (!source) return;
  const double rate = catalog_.nominalSampleRate(*source);
  // Nothing to do while the right device is captured at its present rate. A rate of 0 is taken as
  // unknown and does not force a restart.
  if (sourceMic_.running() && sourceMic_.deviceID() == source &&
      (rate == 0 || rate == sourceMic_.sampleRate())) {
    return;
  }
  // The time is noted before the attempt, whether or not it succeeds, so a new source chosen
  // within 2 seconds of the last start waits too. After a try at 30.0, ticks before 32.0 return
  // here.
  if (now - lastCaptureTry_ < kCaptureRetry) return;
  lastCaptureTry_ = now;
  if (const Status status = sourceMic_.start(*source); !status) {
    problem.set(status.message());
    return;
  }
  // A capture at another rate has a new fifo; the output must play that one, at its rate.
  if (output_.passthroughRate() != sourceMic_.sampleRate() && selectedID.get()) {
    if (const Status status = startOutput(); !status) {
      problem.set(status.message());
      return;
    }
  }
  // Only a message with the capture's own prefix is removed, so a working capture does not hide an
  // unrelated problem.
  if (startsWith(problem.get(), kCapturePrefix)) problem.set(std::nullopt);
}

void MacModel::chooseSourceMic(const std::optional<AudioDevice>& device) {
  // The UID is stored, not the id, because ids can change when the sound server restarts. A device
  // without a UID clears the preference, just as choosing none does.
  const std::optional<std::string> uid = device ? catalog_.deviceUID(device->id) : std::nullopt;
  if (uid) {
    env_.defaults.setText(DefaultMic::kSourceMicUIDKey, *uid);
  } else {
    env_.defaults.remove(DefaultMic::kSourceMicUIDKey);
  }
  keeper_.resume();
  // The notice came from the keeper's pausedReason, so it goes when the keeper is resumed.
  keeperNotice.set(std::nullopt);
  refresh();
}

void MacModel::setKeepsDefaultMic(bool keeps) {
  env_.defaults.setBoolean(DefaultMic::kKeepsDefaultMicKey, keeps);
  keepsDefaultMic.set(keeps);
  keeper_.resume();
  keeperNotice.set(std::nullopt);
  // Turning it on needs no action here: the next pass-through tick lets the keeper check the
  // default input.
  if (!keeps) handBackDefaultMic();
}

void MacModel::setOpensAtLogin(bool opens) {
  opensAtLogin.set(opens);
  if (!env_.loginItem) {
    // Turning it off reports nothing, since without a login item it is off already.
    if (opens) problem.set(std::string(kLoginItemProblem) + "запуск при входе здесь недоступен");
    return;
  }
  if (env_.loginItem->isEnabled() == opens) return;
  const auto error = opens ? env_.loginItem->registerItem() : env_.loginItem->unregisterItem();
  if (error) problem.set(kLoginItemProblem + *error);
}

void MacModel::handBackDefaultMic() {
  if (const auto virtualMic = catalog_.deviceForUID(VirtualMicDriver::kMicUID)) {
    keeper_.giveBack(*virtualMic);
  }
}

// Runs on the main thread; isInstallingMic is the guard against a second run and is cleared only
// in finishInstall.
void MacModel::installMic(bool uninstall) {
  if (isInstallingMic.get()) return;
  isInstallingMic.set(true);
  installError.set(std::nullopt);
  const bool wasRunning = isRunning.get();
  // The previous install has posted its result, so its thread is finishing or done.
  if (installThread_.joinable()) installThread_.join();
  std::weak_ptr<MacModel*> weak = self_;
  // The thread touches only the installer, the catalog, the clock and the queue, all of which
  // outlive it: the model's destructor joins it.
  installThread_ = std::thread([this, weak, uninstall, wasRunning] {
    std::function<void(double)> sleep = env_.installSleep;
    if (!sleep) {
      sleep = [](double seconds) {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
      };
    }
    std::optional<std::string> message =
        installer_.installAndWait(uninstall, catalog_, env_.clock, sleep);
    // The result returns through the main queue, because finishInstall changes observables and
    // restarts reception. Only the weak handle is captured, so a result for a model that is gone
    // is dropped.
    env_.mainQueue.post([weak, message = std::move(message), uninstall, wasRunning]() mutable {
      if (auto self = weak.lock())
        (*self)->finishInstall(std::move(message), uninstall, wasRunning);
    });
  });
}

void MacModel::finishInstall(std::optional<std::string> message, bool uninstall, bool wasRunning) {
  isInstallingMic.set(false);
  // Noted before the message is moved away on the next line.
  const bool failed = message.has_value();
  installError.set(std::move(message));
  // An install that reported no error but left no feed device still counts as failed. After a
  // removal a missing feed is expected.
  if (!failed && !uninstall && !catalog_.deviceForUID(VirtualMicDriver::kFeedUID)) {
    installError.set(std::string(DriverInstaller::kNotShown));
  }
  stop();
  // Emptied so that refreshDevices chooses from nothing: the feed if it is there, else a loopback
  // device, else none.
  selectedID.set(std::nullopt);
  refreshDevices();
  // Reception also starts if it was off before, once there is a device to play into, so a first
  // install brings it up.
  if (wasRunning || selectedID.get()) start();
}

}  // namespace quorell
