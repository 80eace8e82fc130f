#include "app/mac_model.hpp"

#include "agent/claude_hooks.hpp"
#include "app/local_address.hpp"

namespace quorell {

MacModel::MacModel(MacModelEnvironment env)
    : env_(std::move(env)),
      ring_(env_.clock, 16000, 2.0, 0.2, 1.5),
      self_(std::make_shared<MacModel*>(this)) {
  std::weak_ptr<MacModel*> weak = self_;
  KeyPresserEnvironment keyEnv(env_.mainQueue, env_.clock, env_.defaults, env_.keyPoster,
                               env_.workspace);
  keyEnv.ownBundleID = kBundleID;
  keys_ = std::make_unique<KeyPresser>(keyEnv);

  pairing_ = std::make_unique<PairingHost>(std::string(kPairingAccount), env_.computerName,
                                           std::vector<PairedPeer>{}, env_.keychain, env_.defaults,
                                           env_.mainQueue, env_.clock);
  sink_ = std::make_unique<AudioSink>(ring_, *pairing_, env_.mainQueue, env_.clock);
  sink_->onCommand = [weak](RemoteCommand command, std::optional<uint8_t> value) {
    if (auto self = weak.lock()) (*self)->keys_->handle(command, value);
  };
  sink_->setProfiles(keys_->profileStore().profileList());
  agent_ = std::make_unique<AgentBridge>(env_.mainQueue, env_.clock);

  sink_->onAgentReply = [weak](const AgentReply& reply) {
    if (auto self = weak.lock()) (*self)->agent_->handleReply(reply, (*self)->env_.clock.now());
  };
  // The sink lives as long as the bridge: both belong to the model.
  AudioSink* sink = sink_.get();
  keys_->profileStore().onProfilesChange = [weak] {
    if (auto self = weak.lock())
      (*self)->sink_->setProfiles((*self)->keys_->profileStore().profileList());
  };
  keys_->bufferedSeconds = [weak] {
    auto self = weak.lock();
    return self ? (*self)->ring_.bufferedSeconds() : 0.0;
  };
  keys_->holdAudio = [weak](double seconds) {
    if (auto self = weak.lock()) (*self)->ring_.hold(seconds);
  };
  keys_->isRecordingNow = [weak] {
    auto self = weak.lock();
    return self ? (*self)->updateState() : false;
  };
  agent_->deviceIsNear = [sink] { return sink->reportedLink().has_value(); };
  agent_->onEvents = [sink](const std::vector<AgentEvent>& events) { sink->setAgent(events); };
  pairing_->onPrompt = [weak](std::optional<PairingHost::Prompt> prompt) {
    auto self = weak.lock();
    if (self && (*self)->presenter_) (*self)->presenter_->show(prompt);
  };
  pairing_->onDevicesChange = [weak] {
    if (auto self = weak.lock()) (*self)->pairedDevices.set((*self)->pairing_->peers());
  };

  frameServer_ =
      std::make_unique<FrameServer>(*sink_, env_.advertiser, [this] { return advertisedTxt(); });
  httpReceiver_ = std::make_unique<HTTPReceiver>(*sink_, env_.httpPort);
  // Hook posts arrive on the receiver's thread; the bridge lives on the main thread.
  MainQueue& mainQueue = env_.mainQueue;
  httpReceiver_->onHook = [weak, &mainQueue](Bytes body, HTTPReceiver::Respond respond) {
    mainQueue.post([weak, body = std::move(body), respond = std::move(respond)]() mutable {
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
      if (!profile.isBuiltIn() && profile.shortcut) {
        env_.defaults.setBoolean("introDone", true);
        break;
      }
    }
  }
  introDone.set(env_.defaults.boolean("introDone").value_or(false));
  claudeHooksInstalled.set(ClaudeHooks::installedNow());
  refresh();
  if (selectedID.get() || env_.defaults.boolean("introDone").value_or(false)) start();
}

MacModel::~MacModel() {
  self_.reset();
  stop();
}

TxtRecord MacModel::advertisedTxt() const {
  TxtRecord txt{{"name", env_.computerName}};
  if (auto address = localAddress()) txt["direct"] = *address + ":" + std::to_string(env_.httpPort);
  return txt;
}

void MacModel::start() {
  if (auto error = frameServer_->start(env_.listenHost)) {
    stop();
    problem.set(error.message());
    return;
  }
  if (auto error = httpReceiver_->start()) {
    stop();
    problem.set(error.message());
    return;
  }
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

void MacModel::stop() {
  tick_.reset();
  frameServer_->stop();
  httpReceiver_->stop();
  bluetoothState.set("выключен");
  isRunning.set(false);
  link.set(std::nullopt);
  level.set(0.0f);
  levels.set(std::vector<float>(levels.get().size(), 0.0f));
}

void MacModel::onTick() {
  pairing_->expirePending();
  ++ticks_;
  if (ticks_ % 3 == 0) updateState();
  if (ticks_ % 10 == 0) refresh();
  link.set(sink_->reportedLink());
  level.refresh(link.get() ? ring_.recentLevel() : 0.0f);
  if (!levels.get().empty()) {
    std::vector<float> history = levels.get();
    history.erase(history.begin());
    history.push_back(level.get());
    levels.refresh(std::move(history));
  }
}

void MacModel::refresh() {
  if (auto address = localAddress()) {
    sink_->setInfo(MacInfo{*address + ":" + std::to_string(env_.httpPort), env_.computerName});
  } else {
    sink_->setInfo(std::nullopt);
  }
}

bool MacModel::updateState() {
  // Without an output device or a virtual microphone there is no watched input, so nothing
  // can be recording from it and the pass-through bit stays clear.
  sink_->setState(0);
  keys_->isDictating.set(false);
  return false;
}

std::optional<std::string> MacModel::localAddress() const {
  if (!env_.interfaces) return std::nullopt;
  return quorell::localAddress(env_.interfaces());
}

void MacModel::decidePairing(bool accept) { pairing_->decide(accept); }

void MacModel::setClaudeHooks(bool install) {
  const auto outcome = ClaudeHooks::apply(install);
  claudeHooksInstalled.set(outcome.installed);
  problem.set(outcome.problem);
}

}  // namespace quorell
