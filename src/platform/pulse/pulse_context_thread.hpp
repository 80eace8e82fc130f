// A libpulse connection on its own threaded mainloop, shared by the output engine and the
// capture unit: connect with a deadline, lock the loop, and wait for callbacks or operations.
#pragma once

#include <pulse/context.h>
#include <pulse/operation.h>
#include <pulse/thread-mainloop.h>

#include <cstdint>
#include <functional>

namespace quorell {

class PulseContextThread {
 public:
  // Connects to the default server (PULSE_SERVER or the user's) and waits up to
  // `timeoutSeconds` for the connection to be ready.
  PulseContextThread(const char* streamRole, double timeoutSeconds = 5.0);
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
  // With the lock held: waits for `operation` to finish, then drops it. False on timeout,
  // cancellation or a null operation.
  bool await(pa_operation* operation, double timeoutSeconds = 5.0) const;
  void signal() const { pa_threaded_mainloop_signal(mainloop_, 0); }

  // Runs on the loop thread whenever the connection fails or ends.
  void setOnLost(std::function<void()> onLost);

 private:
  static void stateChanged(pa_context* context, void* userdata);

  pa_threaded_mainloop* mainloop_ = nullptr;
  pa_context* context_ = nullptr;
  std::function<void()> onLost_;
};

}  // namespace quorell
