#include "platform/base/asio_main_queue.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>

namespace quorell {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Negative or NaN delays mean "now"; absurdly long ones are capped far beyond any real use so
// the conversion cannot overflow.
SteadyClock::duration toDuration(double seconds) {
  constexpr double kLongest = 1e9;
  if (!(seconds > 0)) return SteadyClock::duration::zero();
  return std::chrono::duration_cast<SteadyClock::duration>(
      std::chrono::duration<double>(std::min(seconds, kLongest)));
}

}  // namespace

// The timer's state lives as long as a pending wait or the handle needs it. All access to
// `timer` and `deadline` happens on the queue's thread.
class AsioMainQueue::Timer final : public RepeatingTimer {
 public:
  struct State {
    State(asio::io_context& context, SteadyClock::duration step, Task work)
        : timer(context), interval(step), task(std::move(work)) {}
    asio::steady_timer timer;
    SteadyClock::duration interval;
    SteadyClock::time_point deadline;
    Task task;
    std::atomic<bool> cancelled{false};
  };

  explicit Timer(std::shared_ptr<State> state) : state_(std::move(state)) {}
  ~Timer() override { cancel(); }

  void cancel() override {
    if (state_->cancelled.exchange(true)) return;
    // The wait is cancelled on the queue's thread; the flag already keeps the task from
    // running again if it fires before that.
    asio::post(state_->timer.get_executor(), [state = state_] {
      state->timer.cancel();
      state->task = nullptr;
    });
  }

  static void arm(const std::shared_ptr<State>& state) {
    state->timer.expires_at(state->deadline);
    state->timer.async_wait([state](const asio::error_code& error) {
      if (error || state->cancelled) return;
      state->task();
      if (state->cancelled) return;
      auto now = SteadyClock::now();
      state->deadline += state->interval;
      if (state->deadline <= now) {
        auto missed = (now - state->deadline) / state->interval + 1;
        state->deadline += missed * state->interval;
      }
      arm(state);
    });
  }

 private:
  std::shared_ptr<State> state_;
};

AsioMainQueue::AsioMainQueue() : work_(asio::make_work_guard(context_)) {}

AsioMainQueue::~AsioMainQueue() { work_.reset(); }

void AsioMainQueue::post(Task task) { asio::post(context_, std::move(task)); }

void AsioMainQueue::postAfter(double seconds, Task task) {
  auto deadline = SteadyClock::now() + toDuration(seconds);
  // The timer is made and armed on the queue's thread, so callers on any thread touch only
  // the context's thread-safe post.
  asio::post(context_, [this, deadline, task = std::move(task)]() mutable {
    auto timer = std::make_shared<asio::steady_timer>(context_, deadline);
    timer->async_wait([timer, task = std::move(task)](const asio::error_code& error) {
      if (!error) task();
    });
  });
}

std::unique_ptr<RepeatingTimer> AsioMainQueue::repeat(double interval, Task task) {
  auto step = std::max(toDuration(interval), SteadyClock::duration(1));
  auto state = std::make_shared<Timer::State>(context_, step, std::move(task));
  state->deadline = SteadyClock::now() + step;
  asio::post(context_, [state] {
    if (!state->cancelled) Timer::arm(state);
  });
  return std::make_unique<Timer>(state);
}

void AsioMainQueue::run() {
  context_.restart();
  context_.run();
}

void AsioMainQueue::stop() {
  // Posted rather than called directly, so a stop() that comes before run() is not lost and
  // tasks posted before it still run.
  asio::post(context_, [this] { context_.stop(); });
}

}  // namespace quorell
