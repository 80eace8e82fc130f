// One run of the receiver, the same for the tray application and for the receiver without a
// window: the system services, the model on them, the Bluetooth channel handed back around the
// system's sleep, what the signals mean, and the way out.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>

#include "app/receiver_services.hpp"
#include "model/app_model.hpp"

namespace quorell {

class LogindSleepMonitor;

class ReceiverSession {
 public:
  // The signals a run answers: SIGINT, SIGTERM and SIGHUP (a closed terminal) end it; SIGUSR1
  // turns reception off and on, choosing the output afresh (how a sound server that restarted
  // or a virtual microphone installed meanwhile is picked up without a window).
  static std::initializer_list<int> handledSignals();

  // `showKeyHelp` runs (at most once a minute) when a remote command finds no way to post keys.
  ReceiverSession(MainQueue& mainQueue, std::function<void()> showKeyHelp);
  ~ReceiverSession();
  ReceiverSession(const ReceiverSession&) = delete;
  ReceiverSession& operator=(const ReceiverSession&) = delete;

  // Builds the model, which may start reception at once; its pairing prompts go to `presenter`.
  AppModel& open(PairingPresenter& presenter);
  // Null before `open` and after the run ended.
  AppModel* model() { return model_.get(); }
  ReceiverServices& services() { return services_; }

  // The user's answer to a pairing prompt; ignored while there is no model.
  void decidePairing(uint64_t pairing, bool accept);
  // What a signal from `handledSignals` asks for; `exitLoop` ends the event loop.
  void handleSignal(int number, const std::function<void()>& exitLoop);
  // Reception off and on, the output chosen afresh.
  void restartReception();
  // Ends the run: the default input goes back to a real microphone, reception stops, and the
  // system gets the Bluetooth channel back (waited for a little) before `exitLoop` runs, once.
  void quit(std::function<void()> exitLoop);
  bool quitting() const { return quitting_; }
  // Drops the model (and the sleep watch) while the event loop's objects still exist.
  void close();

 private:
  void exitWhenUnpublished();

  MainQueue& mainQueue_;
  ReceiverServices services_;
  std::unique_ptr<AppModel> model_;
  std::unique_ptr<LogindSleepMonitor> sleep_;
  bool quitting_ = false;
  std::function<void()> exitLoop_;
  std::chrono::steady_clock::time_point quitBy_;
};

}  // namespace quorell
