// libpulse connection on a threaded mainloop, with deadlines on every wait so a stuck server
// cannot hang the main thread.
#include "platform/pulse/pulse_context_thread.hpp"

#include <pulse/error.h>
#include <pulse/proplist.h>
#include <pulse/rtclock.h>
#include <pulse/timeval.h>

namespace quorell {

PulseContextThread::PulseContextThread(const char* streamRole, double timeoutSeconds) {
  mainloop_ = pa_threaded_mainloop_new();
  if (mainloop_ == nullptr) return;
  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Quorell");
  pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "quorell");
  pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, streamRole);
  context_ =
      pa_context_new_with_proplist(pa_threaded_mainloop_get_api(mainloop_), "Quorell", props);
  pa_proplist_free(props);
  if (context_ == nullptr) return;
  pa_context_set_state_callback(context_, &PulseContextThread::stateChanged, this);
  if (pa_threaded_mainloop_start(mainloop_) < 0) return;
  Lock lock(*this);
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return;
  waitUntil(
      [this] {
        const pa_context_state_t state = pa_context_get_state(context_);
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
      },
      timeoutSeconds);
}

PulseContextThread::~PulseContextThread() {
  if (context_ != nullptr) {
    {
      Lock lock(*this);
      onLost_ = nullptr;
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
    }
    if (mainloop_ != nullptr) pa_threaded_mainloop_stop(mainloop_);
    pa_context_unref(context_);
  } else if (mainloop_ != nullptr) {
    pa_threaded_mainloop_stop(mainloop_);
  }
  if (mainloop_ != nullptr) pa_threaded_mainloop_free(mainloop_);
}

bool PulseContextThread::ready() const {
  return context_ != nullptr && pa_context_get_state(context_) == PA_CONTEXT_READY;
}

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
  Deadline deadline{mainloop_};
  pa_time_event* timer = pa_context_rttime_new(
      context_, pa_rtclock_now() + static_cast<pa_usec_t>(timeoutSeconds * PA_USEC_PER_SEC),
      &deadlinePassed, &deadline);
  if (timer == nullptr) return false;
  while (!done() && !deadline.passed) pa_threaded_mainloop_wait(mainloop_);
  api->time_free(timer);
  return done();
}

namespace {

void operationChanged(pa_operation*, void* userdata) {
  pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(userdata), 0);
}

}  // namespace

bool PulseContextThread::await(pa_operation* operation, double timeoutSeconds) const {
  if (operation == nullptr) return false;
  pa_operation_set_state_callback(operation, &operationChanged, mainloop_);
  const bool finished =
      waitUntil([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; },
                timeoutSeconds);
  const bool done = finished && pa_operation_get_state(operation) == PA_OPERATION_DONE;
  if (!finished) pa_operation_cancel(operation);
  pa_operation_set_state_callback(operation, nullptr, nullptr);
  pa_operation_unref(operation);
  return done;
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
  pa_threaded_mainloop_signal(self->mainloop_, 0);
}

}  // namespace quorell
