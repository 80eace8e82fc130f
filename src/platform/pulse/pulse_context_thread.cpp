// libpulse connection on a threaded mainloop, with deadlines on every wait so a stuck server
// cannot hang the main thread.
#include "platform/pulse/pulse_context_thread.hpp"

#include <pulse/error.h>
#include <pulse/proplist.h>
#include <pulse/rtclock.h>
#include <pulse/timeval.h>

namespace quorell {

PulseContextThread::PulseContextThread(const char* streamRole, double timeoutSeconds)
    : streamRole_(streamRole) {
  mainloop_ = pa_threaded_mainloop_new();
  // The context is created before the loop thread runs, so this step needs no lock; everything
  // after the start does.
  if (mainloop_ == nullptr || !newContext()) return;
  if (pa_threaded_mainloop_start(mainloop_) < 0) return;
  Lock lock(*this);
  if (!connectContext()) return;
  waitUntil(
      [this] {
        const pa_context_state_t state = pa_context_get_state(context_);
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
      },
      timeoutSeconds);
}

PulseContextThread::PulseContextThread(OnDemand onDemand) {
  mainloop_ = pa_threaded_mainloop_new();
  if (mainloop_ == nullptr) return;
  // No context is made here, so ready() is false and error() gives PA_ERR_INTERNAL until
  // reconnect() builds one.
  pa_threaded_mainloop_set_name(mainloop_, onDemand.threadName);
  pa_threaded_mainloop_start(mainloop_);
}

PulseContextThread::~PulseContextThread() {
  if (context_ != nullptr) {
    {
      // Clearing the callbacks under the lock, ahead of the disconnect, keeps this deliberate
      // ending from reaching onLost_. The lock's scope must close before the loop is stopped:
      // stopping joins the loop thread, which may need the lock to finish. For the same reason the
      // destructor must not run on the loop thread.
      Lock lock(*this);
      onLost_ = nullptr;
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_set_subscribe_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
    }
    if (mainloop_ != nullptr) pa_threaded_mainloop_stop(mainloop_);
    // Released after the loop has stopped but before it is freed, because the context still refers
    // to the loop's API.
    pa_context_unref(context_);
  } else if (mainloop_ != nullptr) {
    pa_threaded_mainloop_stop(mainloop_);
  }
  if (mainloop_ != nullptr) pa_threaded_mainloop_free(mainloop_);
}

bool PulseContextThread::newContext() {
  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Quorell");
  pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "quorell");
  if (streamRole_ != nullptr) pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, streamRole_);
  context_ =
      pa_context_new_with_proplist(pa_threaded_mainloop_get_api(mainloop_), "Quorell", props);
  // The context keeps its own copy of the properties, so the list is freed whether or not creation
  // succeeded.
  pa_proplist_free(props);
  if (context_ == nullptr) return false;
  pa_context_set_state_callback(context_, &PulseContextThread::stateChanged, this);
  return true;
}

bool PulseContextThread::connectContext() {
  return pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
}

bool PulseContextThread::ready() const {
  return context_ != nullptr && pa_context_get_state(context_) == PA_CONTEXT_READY;
}

// A connection that is not ready always yields a nonzero code: one still connecting with no error
// recorded gives PA_ERR_CONNECTIONREFUSED. The reverse does not hold, since a ready connection can
// still carry the code of an earlier failed call.
int32_t PulseContextThread::error() const {
  if (context_ == nullptr) return PA_ERR_INTERNAL;
  const int code = pa_context_errno(context_);
  if (code != 0) return code;
  return ready() ? 0 : PA_ERR_CONNECTIONREFUSED;
}

PulseContextThread::Lock::Lock(const PulseContextThread& owner)
    : mainloop_(owner.mainloop_),
      locked_(mainloop_ != nullptr && !pa_threaded_mainloop_in_thread(mainloop_)) {
  if (locked_) pa_threaded_mainloop_lock(mainloop_);
}

PulseContextThread::Lock::~Lock() {
  if (locked_) pa_threaded_mainloop_unlock(mainloop_);
}

namespace {

struct Deadline {
  pa_threaded_mainloop* mainloop;
  bool passed = false;
};

void deadlinePassed(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
  auto* deadline = static_cast<Deadline*>(userdata);
  deadline->passed = true;
  pa_threaded_mainloop_signal(deadline->mainloop, 0);
}

}  // namespace

bool PulseContextThread::waitUntil(const std::function<bool()>& done, double timeoutSeconds) const {
  if (done()) return true;
  // Waiting on the loop thread itself would never wake up.
  if (mainloop_ == nullptr || pa_threaded_mainloop_in_thread(mainloop_)) return false;
  if (context_ == nullptr) return false;
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(mainloop_);
  // Lives on this stack frame, so the timer pointing at it must be freed before returning.
  Deadline deadline{mainloop_};
  pa_time_event* timer = pa_context_rttime_new(
      context_, pa_rtclock_now() + static_cast<pa_usec_t>(timeoutSeconds * PA_USEC_PER_SEC),
      &deadlinePassed, &deadline);
  if (timer == nullptr) return false;
  while (!done() && !deadline.passed) pa_threaded_mainloop_wait(mainloop_);
  api->time_free(timer);
  // Asking once more, instead of looking at the deadline, counts a condition that came true
  // together with the timeout as success.
  return done();
}

namespace {

void operationChanged(pa_operation*, void* userdata) {
  pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(userdata), 0);
}

}  // namespace

// Consumes the caller's reference to the operation. DONE means only that the server answered;
// whether it agreed is known from the operation's own callback.
bool PulseContextThread::await(pa_operation* operation, double timeoutSeconds) const {
  if (operation == nullptr) return false;
  pa_operation_set_state_callback(operation, &operationChanged, mainloop_);
  // A failing connection cancels its operations, but it is also the end of waiting by itself.
  waitUntil(
      [this, operation] {
        return pa_operation_get_state(operation) != PA_OPERATION_RUNNING ||
               !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_));
      },
      timeoutSeconds);
  const pa_operation_state_t state = pa_operation_get_state(operation);
  // After a timeout the answer could still arrive. Cancelling keeps the operation's callback from
  // writing to userdata that callers such as lookUpDevice() keep on their stack.
  if (state == PA_OPERATION_RUNNING) pa_operation_cancel(operation);
  pa_operation_set_state_callback(operation, nullptr, nullptr);
  pa_operation_unref(operation);
  return state == PA_OPERATION_DONE;
}

bool PulseContextThread::reconnect(double timeoutSeconds,
                                   std::chrono::steady_clock::duration pause) {
  if (ready()) return true;
  if (mainloop_ == nullptr) return false;
  if (context_ != nullptr && !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) dropContext();
  if (context_ == nullptr) {
    // The pause counts from the end of a failed attempt: with a 2 s timeout and a 10 s pause, an
    // attempt begun at 0 s fails at 2 s, and calls return false at once until 12 s. A context that
    // is still connecting skips this check and is waited for.
    if (std::chrono::steady_clock::now() < retryAfter_) return false;
    if (!newContext()) return false;
    if (!connectContext()) {
      dropContext();
      retryAfter_ = std::chrono::steady_clock::now() + pause;
      return false;
    }
  }
  waitUntil(
      [this] {
        const pa_context_state_t state = pa_context_get_state(context_);
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
      },
      timeoutSeconds);
  if (ready()) {
    askForEvents();
    return true;
  }
  // Still connecting after the deadline counts as failed: the next attempt starts afresh.
  dropContext();
  retryAfter_ = std::chrono::steady_clock::now() + pause;
  return false;
}

// Only stores the request. askForEvents() sends it when reconnect() next brings up a connection,
// so call this before the first reconnect().
void PulseContextThread::watch(pa_subscription_mask_t mask, std::function<void()> onChange) {
  Lock lock(*this);
  watchMask_ = mask;
  onChange_ = std::move(onChange);
}

void PulseContextThread::askForEvents() {
  if (!onChange_ || watchAsked_) return;
  watchAsked_ = true;
  // Installed before the request is sent, so that no event can arrive without a receiver.
  pa_context_set_subscribe_callback(context_, &PulseContextThread::eventArrived, this);
  if (pa_operation* operation =
          pa_context_subscribe(context_, watchMask_, &PulseContextThread::watchAnswered, this)) {
    // Dropping the reference does not cancel the request; the answer still reaches
    // watchAnswered().
    pa_operation_unref(operation);
  }
}

void PulseContextThread::eventArrived(pa_context* context, pa_subscription_event_type_t, uint32_t,
                                      void* userdata) {
  auto* self = static_cast<PulseContextThread*>(userdata);
  // Runs with the loop lock held on the loop thread, where waitUntil() cannot wait, so onChange_
  // must not depend on a server answer.
  if (context == self->context_ && self->onChange_) self->onChange_();
}

void PulseContextThread::watchAnswered(pa_context* context, int success, void* userdata) {
  auto* self = static_cast<PulseContextThread*>(userdata);
  if (context == self->context_) self->watching_ = success != 0;
}

void PulseContextThread::dropContext() {
  watchAsked_ = false;
  watching_ = false;
  if (context_ == nullptr) return;
  // Silenced first, so giving up a context here is not reported through onLost_. The lock must be
  // held.
  pa_context_set_state_callback(context_, nullptr, nullptr);
  pa_context_set_subscribe_callback(context_, nullptr, nullptr);
  pa_context_disconnect(context_);
  pa_context_unref(context_);
  context_ = nullptr;
}

void PulseContextThread::setOnLost(std::function<void()> onLost) {
  Lock lock(*this);
  onLost_ = std::move(onLost);
}

void PulseContextThread::stateChanged(pa_context* context, void* userdata) {
  auto* self = static_cast<PulseContextThread*>(userdata);
  const pa_context_state_t state = pa_context_get_state(context);
  if ((state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) && self->onLost_) {
    self->onLost_();
  }
  // Sent for every state, not just the final ones, because the connecting waits test for READY
  // after each wake.
  pa_threaded_mainloop_signal(self->mainloop_, 0);
}

}  // namespace quorell
