#include "model/app_model.hpp"

namespace quorell {

AppModel::AppModel(ModelEnvironment env)
    : env_(std::move(env)), self_(std::make_shared<AppModel*>(this)) {
  std::weak_ptr<AppModel*> weak = self_;
  mic_ = std::make_unique<MicRouting>(env_, problems_);
  KeyPresserEnvironment keyEnv(env_.mainQueue, env_.clock, env_.defaults, env_.keyPoster,
                               env_.workspace);
  keyEnv.ownEntryID = kOwnDesktopEntryID;
  keys_ = std::make_unique<KeyPresser>(keyEnv);
  receiver_ = std::make_unique<ReceiverCore>(env_, mic_->ring());
  settings_ = std::make_unique<AppSettings>(env_, problems_);

  FrameRouter& router = receiver_->router();
  router.onCommand = [weak](RemoteCommand command, std::optional<uint8_t> value) {
    if (auto self = weak.lock()) (*self)->commandHook(command, value);
  };
  router.setProfiles(keys_->profileStore().profileList());
  keys_->profileStore().onProfilesChange = [weak] {
    if (auto self = weak.lock())
      (*self)->receiver_->router().setProfiles((*self)->keys_->profileStore().profileList());
  };
  keys_->bufferedSeconds = [weak] {
    auto self = weak.lock();
    return self ? (*self)->mic_->ring().bufferedSeconds() : 0.0;
  };
  keys_->holdAudio = [weak](double seconds) {
    if (auto self = weak.lock()) (*self)->mic_->ring().hold(seconds);
  };
  keys_->isRecordingNow = [weak] {
    auto self = weak.lock();
    return self ? (*self)->updateState() : false;
  };
  mic_->onInstalled = [weak](bool wasRunning) {
    if (auto self = weak.lock()) (*self)->afterInstall(wasRunning);
  };
  receiver_->pairingsStored.observe([weak](bool) {
    if (auto self = weak.lock()) (*self)->showPairingStore();
  });

  // Someone who paired a device and set up a dictation shortcut before the onboarding existed
  // has nothing left to learn from it.
  if (!receiver_->pairedDevices.get().empty()) {
    for (const DictationProfile& profile : keys_->profileStore().profiles()) {
      if (!profile.isBuiltIn() && profile.shortcut) {
        settings_->markIntroDoneUnlessAnswered();
        break;
      }
    }
  }
  refresh();
  if (mic_->selectedID.get() || settings_->introDone.get()) start();
}

AppModel::~AppModel() {
  // Dropped before stop(), so a callback fired while the parts shut down finds nothing to lock.
  self_.reset();
  stop();
}

void AppModel::start() {
  if (const Status status = mic_->start(); !status) {
    stop();
    problems_.set(ProblemSource::reception, status.message());
    return;
  }
  if (const Status status = receiver_->start(); !status) {
    stop();
    problems_.set(ProblemSource::reception, status.message());
    return;
  }
  problems_.clearAll();
  if (!mic_->selectedID.get()) problems_.set(ProblemSource::microphoneMissing, kNoMicProblem);
  // Not news of the last run: the lists are still being refused.
  showPairingStore();
  std::weak_ptr<AppModel*> weak = self_;
  tick_ = env_.mainQueue.repeat(kTickInterval, [weak] {
    if (auto self = weak.lock()) (*self)->onTick();
  });
}

void AppModel::showPairingStore() {
  if (receiver_->pairingsStored.get()) {
    problems_.clear(ProblemSource::pairingStore);
  } else {
    problems_.set(ProblemSource::pairingStore, kPairingStoreProblem);
  }
}

void AppModel::stop() {
  // The timer goes before the parts its ticks drive. It may be null here, as when start() fails
  // early.
  tick_.reset();
  mic_->stop();
  receiver_->stop();
}

void AppModel::onTick() {
  // One look at the sound server answers the whole tick's questions.
  AudioSystem::ReadBatch batch(mic_->audio());
  const double now = env_.clock.now();
  mic_->output().wakeIfWaiting();
  receiver_->pairing().expirePending();
  receiver_->pairing().retryRefusedStore();
  ++ticks_;
  if (ticks_ % 3 == 0) updateState();
  mic_->passThroughStep(now, receiver_->router().heardRecently());
  if (ticks_ % 10 == 0) refresh();
  receiver_->tick();
  mic_->checkOutputDevice(now);
}

void AppModel::refresh() {
  receiver_->refreshInfo();
  mic_->refreshSources();
}

bool AppModel::updateState() {
  // Stays false when no device is being watched.
  bool recording = false;
  if (const std::optional<uint32_t> watched = mic_->watchedDevice()) {
    std::optional<std::string> app;
    if (auto profile = keys_->profileStore().selectedProfile()) app = profile->appEntryID;
    recording = mic_->catalog().isRecordingFrom(
        *watched, RecordingTarget(std::move(app), env_.applicationIdentity));
  }
  const bool external = mic_->sourceIsExternal();
  // Bit 0 means recording and bit 1 an external source, so both together send 3.
  receiver_->router().setState(static_cast<uint8_t>((recording ? 1 : 0) + (external ? 2 : 0)));
  keys_->isDictating.set(recording);
  return recording;
}

bool AppModel::needsSetup() const {
  if (!mic_->selectedID.get() || !keys_->isTrusted.get()) return true;
  const auto profile = keys_->profileStore().selectedProfile();
  return !profile || !profile->shortcut;
}

void AppModel::installMic(bool uninstall) {
  mic_->installMic(uninstall, receiver_->isRunning.get());
}

void AppModel::afterInstall(bool wasRunning) {
  stop();
  // Cleared before the devices are read again, so the test below can't see a selection left from
  // before the change.
  mic_->selectedID.set(std::nullopt);
  mic_->refreshDevices();
  // Reception that was running is started again even if no device is selected now.
  if (wasRunning || mic_->selectedID.get()) start();
}

void AppModel::commandHook(RemoteCommand command, std::optional<uint8_t> value) {
  mic_->noteCommand(command, value, env_.clock.now());
  keys_->handle(command, value);
}

}  // namespace quorell
