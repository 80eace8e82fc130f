// A libpulse connection on its own threaded mainloop, shared by the output engine, the capture
// unit and the audio system: connect with a deadline (once, or again whenever the server went
// away), lock the loop, wait for callbacks or operations, and follow the server's change events.
#pragma once

#include <pulse/context.h>
#include <pulse/operation.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>

#include <chrono>
#include <cstdint>
#include <functional>

namespace quorell {

class PulseContextThread {
 public:
  // Connects to the default server (PULSE_SERVER or the user's) and waits up to
  // `timeoutSeconds` for the connection to be ready.
  PulseContextThread(const char* streamRole, double timeoutSeconds = 5.0);

  // Starts the loop thread, named `threadName`, without a connection: `reconnect` makes one.
  struct OnDemand {
    const char* threadName;
  };
  explicit PulseContextThread(OnDemand onDemand);

  ~PulseContextThread();
  PulseContextThread(const PulseContextThread&) = delete;
  PulseContextThread& operator=(const PulseContextThread&) = delete;

  // True while connected; the lock must be held (or the caller is on the loop thread).
  bool ready() const;
  // The server's error code for the latest failure (a PA_ERR_* value), never 0 once failed.
  int32_t error() const;
  pa_context* context() const { return context_; }
  pa_threaded_mainloop* mainloop() const { return mainloop_; }

  // Holds the loop lock unless already on the loop thread (callbacks run with it held).
  class Lock {
   public:
    explicit Lock(const PulseContextThread& owner);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* mainloop_;
    bool locked_;
  };

  // With the lock held: waits until `done` holds or the deadline passes; callbacks must call
  // `signal` after changing what `done` looks at. Returns whether `done` held.
  bool waitUntil(const std::function<bool()>& done, double timeoutSeconds = 5.0) const;
  // With the lock held: waits for `operation` to finish (or the connection to fail), then drops
  // it. False on timeout, cancellation, a lost connection or a null operation.
  bool await(pa_operation* operation, double timeoutSeconds = 5.0) const;
  void signal() const { pa_threaded_mainloop_signal(mainloop_, 0); }

  // With the lock held: true when connected, connecting anew (waiting up to `timeoutSeconds`)
  // when the connection is missing or gone. A failed attempt is not repeated for `pause`, so a
  // missing server costs little to callers that ask on every poll.
  bool reconnect(double timeoutSeconds, std::chrono::steady_clock::duration pause);

  // Asks every connection `reconnect` makes, once it is ready, for the server's change events
  // in `mask` without waiting for the answer; `onChange` runs on the loop thread for each event.
  void watch(pa_subscription_mask_t mask, std::function<void()> onChange);
  // With the lock held: whether the server confirmed the watch on the current connection.
  bool watching() const { return watching_; }

  // Runs on the loop thread whenever the connection fails or ends.
  void setOnLost(std::function<void()> onLost);

 private:
  static void stateChanged(pa_context* context, void* userdata);
  static void eventArrived(pa_context* context, pa_subscription_event_type_t, uint32_t,
                           void* userdata);
  static void watchAnswered(pa_context* context, int success, void* userdata);
  bool newContext();
  bool connectContext();
  void askForEvents();
  void dropContext();

  pa_threaded_mainloop* mainloop_ = nullptr;
  pa_context* context_ = nullptr;
  const char* streamRole_ = nullptr;
  std::function<void()> onLost_;
  std::chrono::steady_clock::time_point retryAfter_{};
  pa_subscription_mask_t watchMask_ = PA_SUBSCRIPTION_MASK_NULL;
  std::function<void()> onChange_;
  bool watchAsked_ = false;  // on the current connection
  bool watching_ = false;
};

}  // namespace quorell
