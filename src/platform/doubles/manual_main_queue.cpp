/*
 * Keeps tasks in a map ordered by due time and then by posting order, and runs them one at a time
 * through runOne. Both runPending and advance drive that method, which moves the clock to a task's
 * due time before running it. Repeating timers go back into the map after each run until their
 * shared flag is cleared.
 */
#include "platform/doubles/manual_main_queue.hpp"

namespace quorell {

class ManualMainQueue::Timer final : public RepeatingTimer {
 public:
  explicit Timer(std::shared_ptr<bool> alive) : alive_(std::move(alive)) {}
  ~Timer() override { cancel(); }
  void cancel() override { *alive_ = false; }

 private:
  std::shared_ptr<bool> alive_;
};

static uint64_t toNanos(double seconds) {
  // Rounds to the nearest nanosecond: 1.6 ns gives 2. Zero and negative delays mean due now.
  return seconds <= 0 ? 0 : static_cast<uint64_t>(seconds * 1e9 + 0.5);
}

ManualMainQueue::~ManualMainQueue() = default;

void ManualMainQueue::schedule(uint64_t due, Entry entry) {
  std::lock_guard guard(lock_);
  tasks_.emplace(Key{due, sequence_++}, std::move(entry));
}

void ManualMainQueue::post(Task task) {
  schedule(clock_.uptimeNanoseconds(), Entry{std::move(task), nullptr, 0});
}

void ManualMainQueue::postAfter(double seconds, Task task) {
  schedule(clock_.uptimeNanoseconds() + toNanos(seconds), Entry{std::move(task), nullptr, 0});
}

std::unique_ptr<RepeatingTimer> ManualMainQueue::repeat(double interval, Task task) {
  auto alive = std::make_shared<bool>(true);
  uint64_t step = toNanos(interval);
  // A step of 0 would leave the timer due again at once, and runPending would never finish.
  if (step == 0) step = 1;
  schedule(clock_.uptimeNanoseconds() + step, Entry{std::move(task), alive, step});
  return std::make_unique<Timer>(alive);
}

bool ManualMainQueue::runOne(uint64_t upTo) {
  Entry entry;
  uint64_t due = 0;
  {
    // The lock covers only the removal, so the task itself can post.
    std::lock_guard guard(lock_);
    auto it = tasks_.begin();
    if (it == tasks_.end() || it->first.first > upTo) return false;
    due = it->first.first;
    entry = std::move(it->second);
    tasks_.erase(it);
  }
  // A cancelled timer's entry is dropped here; true lets the caller go on to the next one.
  if (entry.alive && !*entry.alive) return true;
  // Time jumps to the task's own due moment, so a task sees the clock it was scheduled for.
  uint64_t now = clock_.uptimeNanoseconds();
  if (due > now) clock_.advance(static_cast<double>(due - now) / 1e9);
  entry.task();
  if (entry.alive && *entry.alive) {
    Task again = entry.task;
    // Counted from the due time rather than the current one, so late runs do not shift the rhythm.
    schedule(due + entry.interval, Entry{std::move(again), entry.alive, entry.interval});
  }
  return true;
}

size_t ManualMainQueue::runPending() {
  size_t ran = 0;
  while (runOne(clock_.uptimeNanoseconds())) ++ran;
  return ran;
}

void ManualMainQueue::advance(double seconds) {
  uint64_t target = clock_.uptimeNanoseconds() + toNanos(seconds);
  while (runOne(target)) {
  }
  uint64_t now = clock_.uptimeNanoseconds();
  if (target > now) clock_.advance(static_cast<double>(target - now) / 1e9);
  runPending();
}

size_t ManualMainQueue::waiting() const {
  std::lock_guard guard(lock_);
  return tasks_.size();
}

}  // namespace quorell
