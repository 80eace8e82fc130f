#include "app/receiver_session.hpp"

#include <csignal>

#include "platform/login/logind_sleep_monitor.hpp"

namespace quorell {

std::initializer_list<int> ReceiverSession::handledSignals() {
  // An initializer_list does not own its elements; the static keeps the array behind it alive
  // after the return.
  static const std::initializer_list<int> kSignals = {SIGINT, SIGTERM, SIGHUP, SIGUSR1};
  return kSignals;
}

ReceiverSession::ReceiverSession(MainQueue& mainQueue, std::function<void()> showKeyHelp)
    : mainQueue_(mainQueue), services_(mainQueue, std::move(showKeyHelp)) {}

ReceiverSession::~ReceiverSession() { close(); }

AppModel& ReceiverSession::open(PairingPresenter& presenter) {
  model_ = std::make_unique<AppModel>(services_.environment());
  model_->receiver().setPairingPresenter(&presenter);
  // The Bluetooth channel goes back to the system before it sleeps and is published on wake.
  sleep_ = services_.watchSleep(
      [this] {
        if (model_) model_->receiver().bluetoothPeripheral().systemWillSleep();
      },
      [this] {
        if (model_) model_->receiver().bluetoothPeripheral().systemDidWake();
      });
  return *model_;
}

void ReceiverSession::close() {
  // The sleep watch goes first, since its callbacks reach into the model.
  sleep_.reset();
  model_.reset();
}

void ReceiverSession::decidePairing(uint64_t pairing, bool accept) {
  if (model_) model_->receiver().decidePairing(pairing, accept);
}

void ReceiverSession::handleSignal(int number, const std::function<void()>& exitLoop) {
  if (number == SIGUSR1) {
    restartReception();
    return;
  }
  quit(exitLoop);
}

void ReceiverSession::restartReception() {
  if (!model_ || quitting_) return;
  model_->stop();
  // Cleared between stop and start, so the start finds no earlier choice to keep.
  model_->mic().selectedID.set(std::nullopt);
  model_->start();
}

void ReceiverSession::quit(std::function<void()> exitLoop) {
  // A second signal during the wait is ignored and keeps the first `exitLoop`.
  if (quitting_) return;
  quitting_ = true;
  exitLoop_ = std::move(exitLoop);
  if (model_) {
    model_->mic().handBackDefaultMic();
    model_->stop();
  }
  quitBy_ = std::chrono::steady_clock::now() +
            std::chrono::milliseconds(static_cast<int>(BLEPeripheral::kTerminateWait * 1000));
  exitWhenUnpublished();
}

// The first check runs inside `quit` itself, so `exitLoop_` may be called before `quit` returns.
// Later checks come every 0.05 s, about twenty for each second of waiting.
void ReceiverSession::exitWhenUnpublished() {
  if (!model_ || !model_->receiver().bluetoothPeripheral().unpublishing() ||
      std::chrono::steady_clock::now() >= quitBy_) {
    if (exitLoop_) exitLoop_();
    return;
  }
  mainQueue_.postAfter(0.05, [this] { exitWhenUnpublished(); });
}

}  // namespace quorell
