#include "model/receiver_core.hpp"

#include "agent/hook_token.hpp"
#include "agent/hook_token_file.hpp"
#include "model/local_address.hpp"
#include "platform/base/absent_bluetooth.hpp"
#include "platform/doubles/manual_descriptor_watcher.hpp"

namespace quorell {

ReceiverCore::ReceiverCore(ModelEnvironment& env, RingBuffer& ring)
    : env_(env), ring_(ring), self_(std::make_shared<ReceiverCore*>(this)) {
  std::weak_ptr<ReceiverCore*> weak = self_;
  pairing_ = std::make_unique<PairingHost>(std::string(kPairingAccount), env_.computerName,
                                           std::vector<PairedPeer>{}, env_.keychain, env_.defaults,
                                           env_.mainQueue, env_.clock);
  router_ = std::make_unique<FrameRouter>(ring_, *pairing_, env_.mainQueue, env_.clock);
  agent_ = std::make_unique<AgentBridge>(env_.mainQueue, env_.clock);
  router_->onAgentReply = [weak](const AgentReply& reply) {
    if (auto self = weak.lock()) (*self)->agent_->handleReply(reply, (*self)->env_.clock.now());
  };
  // The router lives as long as the bridge: both belong to the core.
  FrameRouter* router = router_.get();
  agent_->deviceIsNear = [router] { return router->reportedLink().has_value(); };
  agent_->onEvents = [router](const std::vector<AgentEvent>& events) { router->setAgent(events); };
  pairing_->onPrompt = [weak](std::optional<PairingHost::Prompt> prompt) {
    auto self = weak.lock();
    if (self && (*self)->presenter_) (*self)->presenter_->show(prompt);
  };
  pairing_->onDevicesChange = [weak] {
    if (auto self = weak.lock()) (*self)->pairedDevices.set((*self)->pairing_->peers());
  };
  pairing_->onStoredChange = [weak](bool stored) {
    if (auto self = weak.lock()) (*self)->pairingsStored.set(stored);
  };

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
  // Both go through the one queue, so a request always arrives before news of its going.
  httpReceiver_->onHook = [weak, &mainQueue](Bytes body, HTTPReceiver::Respond respond,
                                             HTTPReceiver::HookID hook) {
    mainQueue.post([weak, body = std::move(body), respond = std::move(respond), hook]() mutable {
      auto self = weak.lock();
      if (!self) {
        respond({});
        return;
      }
      (*self)->agent_->handleHook(body, (*self)->env_.clock.now(), std::move(respond), hook);
    });
  };
  httpReceiver_->onHookGone = [weak, &mainQueue](HTTPReceiver::HookID hook) {
    mainQueue.post([weak, hook] {
      if (auto self = weak.lock()) (*self)->agent_->hookGone(hook, (*self)->env_.clock.now());
    });
  };
  pairedDevices.set(pairing_->peers());
}

ReceiverCore::~ReceiverCore() {
  // The handle goes first, so callbacks that run during or after the stop no longer find the core.
  self_.reset();
  stop();
}

TxtRecord ReceiverCore::advertisedTxt() const {
  TxtRecord txt{{"name", env_.computerName}};
  if (auto address = localAddress()) txt["direct"] = *address + ":" + std::to_string(env_.httpPort);
  return txt;
}

Status ReceiverCore::start() {
  if (Status status = frameServer_->start(env_.listenHost); !status) return status;
  if (Status status = httpReceiver_->start(); !status) {
    // The frame server is already open here and Bluetooth has not started, so this is all there is
    // to undo.
    frameServer_->stop();
    return httpStartFailure(status, env_.httpPort);
  }
  ble_->start();
  isRunning.set(true);
  return Status::success();
}

Status ReceiverCore::httpStartFailure(const Status& failure, uint16_t port) {
  if (!HTTPReceiver::portTaken(failure)) return failure;
  return Status::failure(failure.code(),
                         "Порт " + std::to_string(port) +
                             " занят другой программой — возможно, Quorell уже запущен. Закройте "
                             "её или задайте другой порт в QUORELL_HTTP_PORT.");
}

void ReceiverCore::stop() {
  frameServer_->stop();
  httpReceiver_->stop();
  ble_->stop();
  // Read after the peripheral stops, since a tick may not follow to pick up the new state.
  bluetoothState.set(ble_->state());
  isRunning.set(false);
  link.set(std::nullopt);
  level.set(0.0f);
  levels.set(std::vector<float>(levels.get().size(), 0.0f));
}

void ReceiverCore::tick() {
  // The link is read first because the level below depends on it: without a link the level is 0,
  // whatever the ring still holds.
  link.set(router_->reportedLink());
  bluetoothState.set(ble_->state());
  level.refresh(link.get() ? ring_.recentLevel() : 0.0f);
  // The history is a sliding window: with 36 entries the oldest drops out, the newest joins at the
  // end and the length stays 36. Erasing from an empty vector would be undefined, hence the check.
  if (!levels.get().empty()) {
    std::vector<float> history = levels.get();
    history.erase(history.begin());
    history.push_back(level.get());
    levels.refresh(std::move(history));
  }
}

void ReceiverCore::refreshInfo() {
  if (auto address = localAddress()) {
    router_->setInfo(ComputerInfo{*address + ":" + std::to_string(env_.httpPort), env_.computerName});
  } else {
    router_->setInfo(std::nullopt);
  }
}

std::optional<std::string> ReceiverCore::localAddress() const {
  if (!env_.interfaces) return std::nullopt;
  // The qualified name is needed because the member of the same name hides the free function.
  return quorell::localAddress(env_.interfaces());
}

void ReceiverCore::decidePairing(uint64_t pairing, bool accept) {
  pairing_->decide(pairing, accept);
}

}  // namespace quorell
