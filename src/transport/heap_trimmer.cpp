#include "transport/heap_trimmer.hpp"

#include <asio/steady_timer.hpp>
#include <chrono>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quorell {

namespace {
constexpr std::chrono::milliseconds kSettle{200};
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
};

HeapTrimmer::HeapTrimmer(asio::io_context& context)
    : state_(std::make_shared<State>(context)) {}

HeapTrimmer::~HeapTrimmer() { state_->timer.cancel(); }

void HeapTrimmer::freed(size_t bytes) {
  state_->freed += bytes;
  if (state_->armed || state_->freed < kWorthTrimming) return;
  state_->armed = true;
  state_->timer.expires_after(kSettle);
  // Held weakly: the trimmer belongs to its server, and the context may outlive both.
  state_->timer.async_wait([weak = std::weak_ptr<State>(state_)](asio::error_code error) {
    auto state = weak.lock();
    if (!state || error) return;
    state->armed = false;
    state->freed = 0;
    trimHeap();
  });
}

}  // namespace quorell
