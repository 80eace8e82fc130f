/*
 * Connects StrangerLimiter's bookkeeping to a real clock, a timer and the server's close callback.
 * The limiter decides which ids must go, and the guard calls close for them. arrived() arms the
 * timer, whose handler closes expired strangers and arms it again while any remain. State is
 * shared so that the handler can tell when the guard is gone.
 */
#include "transport/stranger_guard.hpp"

#include <algorithm>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <vector>

namespace quorell {

namespace {

double steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

struct StrangerGuard::State {
  State(asio::io_context& context, StrangerLimits limits, Close handler)
      : limiter(limits), timer(context), close(std::move(handler)) {}
  StrangerLimiter limiter;
  asio::steady_timer timer;
  bool armed = false;
  Close close;
};

StrangerGuard::StrangerGuard(asio::io_context& context, StrangerLimits limits, Close close)
    : state_(std::make_shared<State>(context, limits, std::move(close))) {}

StrangerGuard::~StrangerGuard() { state_->timer.cancel(); }

StrangerGuard::Id StrangerGuard::arrived(const std::string& source) {
  std::vector<Id> evicted;
  const Id id = state_->limiter.arrived(steadySeconds(), source, evicted);
  for (const Id old : evicted) state_->close(old);
  arm(state_);
  return id;
}

void StrangerGuard::known(Id id) {
  for (const Id old : state_->limiter.known(id)) state_->close(old);
}

// Only a paired sender yields true. A pairing message lifts the idle limit but still returns
// false, because the connection can lose its place to a later one.
bool StrangerGuard::answered(Id id, FrameSender sender) {
  switch (sender) {
    case FrameSender::paired:
      known(id);
      return true;
    case FrameSender::pairing:
      if (const auto replaced = state_->limiter.pairing(id)) state_->close(*replaced);
      return false;
    case FrameSender::stranger:
      return false;
  }
  return false;
}

void StrangerGuard::gone(Id id) { state_->limiter.gone(id); }

void StrangerGuard::arm(const std::shared_ptr<State>& state) {
  // One timer is enough, because a newcomer's deadline is never earlier than those already
  // waiting. With a 10 s limit and arrivals at 0 and 4, if the first becomes known at 2, the timer
  // still fires at 10, finds nothing expired and is set again for 14.
  if (state->armed) return;
  const auto deadline = state->limiter.nextDeadline();
  if (!deadline) return;
  state->armed = true;
  state->timer.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(std::max(0.0, *deadline - steadySeconds()))));
  // Held weakly: the guard belongs to its server, and the context may outlive both.
  std::weak_ptr<State> weak = state;
  state->timer.async_wait([weak](asio::error_code) {
    auto state = weak.lock();
    if (!state) return;
    // Cleared before arm() below, which would otherwise return at once and leave the remaining
    // strangers without a timer.
    state->armed = false;
    for (const Id id : state->limiter.expired(steadySeconds())) state->close(id);
    arm(state);
  });
}

}  // namespace quorell
