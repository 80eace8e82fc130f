#include "transport/heap_trimmer.hpp"

#include <asio/steady_timer.hpp>
#include <algorithm>
#include <chrono>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quorell {

namespace {
// The trim waits until frees have been quiet this long, so a burst of closing connections,
// and the connection objects freed after their buffers, cost one pass that sees all of it...
constexpr std::chrono::milliseconds kSettle{200};
// ...but a steady stream of frees never holds it off longer than this.
constexpr std::chrono::milliseconds kLongest{1000};
}  // namespace

void trimHeap() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

struct HeapTrimmer::State {
  explicit State(asio::io_context& context) : timer(context) {}
  asio::steady_timer timer;
  size_t freed = 0;
  bool armed = false;
  // A burst lasts from the first megabyte freed until frees go quiet. Within it every free
  // counts, however small: the tail of a flood (the last connections closing after a trim)
  // would otherwise stay below the threshold and keep its pages for the rest of the run.
  bool inBurst = false;
  std::chrono::steady_clock::time_point armedAt;
  std::chrono::steady_clock::time_point lastFree;
};

HeapTrimmer::HeapTrimmer(asio::io_context& context)
    : state_(std::make_shared<State>(context)) {}

HeapTrimmer::~HeapTrimmer() { state_->timer.cancel(); }

void HeapTrimmer::freed(size_t bytes) {
  state_->freed += bytes;
  if (!state_->inBurst && state_->freed < kWorthTrimming) return;
  state_->inBurst = true;
  auto now = std::chrono::steady_clock::now();
  state_->lastFree = now;
  if (!state_->armed) {
    state_->armed = true;
    state_->armedAt = now;
  }
  // Moving the expiry aborts the wait already queued; that handler sees operation_aborted.
  state_->timer.expires_at(std::min(now + kSettle, state_->armedAt + kLongest));
  // Held weakly: the trimmer belongs to its server, and the context may outlive both.
  state_->timer.async_wait([weak = std::weak_ptr<State>(state_)](asio::error_code error) {
    auto state = weak.lock();
    if (!state || error) return;
    // The burst ends once frees have gone quiet, or when what a forced pass found was too
    // little to be a flood's tail (a steady stream of small frees, such as streamed voice).
    const bool quiet = std::chrono::steady_clock::now() - state->lastFree >= kSettle;
    if (quiet || state->freed < kWorthTrimming / 8) state->inBurst = false;
    state->armed = false;
    state->freed = 0;
    trimHeap();
  });
}

}  // namespace quorell
