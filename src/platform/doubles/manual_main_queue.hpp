// A main queue driven by hand in virtual time, for tests.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/doubles/manual_clock.hpp"
#include "platform/main_queue.hpp"

namespace quorell {

// Tasks may be posted from any thread; they run only inside runPending/advance, on the
// calling (test) thread. Time is the given ManualClock's uptime.
class ManualMainQueue final : public MainQueue {
 public:
  explicit ManualMainQueue(ManualClock& clock) : clock_(clock) {}
  ~ManualMainQueue() override;

  void post(Task task) override;
  void postAfter(double seconds, Task task) override;
  std::unique_ptr<RepeatingTimer> repeat(double interval, Task task) override;

  // Runs every task that is due now, including tasks those tasks post for now; returns how
  // many ran.
  size_t runPending();
  // Moves the clock forward by `seconds`, running due tasks at their own times in order.
  void advance(double seconds);
  // Number of tasks waiting (due or not).
  size_t waiting() const;

 private:
  struct Entry {
    Task task;
    std::shared_ptr<bool> alive;  // null for one-shot tasks
    uint64_t interval = 0;
  };
  using Key = std::pair<uint64_t, uint64_t>;  // due time, sequence
  class Timer;

  void schedule(uint64_t due, Entry entry);
  bool runOne(uint64_t upTo);

  ManualClock& clock_;
  mutable std::mutex lock_;
  std::map<Key, Entry> tasks_;
  uint64_t sequence_ = 0;
};

}  // namespace quorell
