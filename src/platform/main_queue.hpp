// The main queue: where the model, the user interface and every component callback run.
#pragma once

#include <functional>
#include <memory>

namespace quorell {

// A repeating timer; cancelling (or destroying the last handle) stops further firings.
class RepeatingTimer {
 public:
  virtual ~RepeatingTimer() = default;
  virtual void cancel() = 0;
};

class MainQueue {
 public:
  using Task = std::function<void()>;
  virtual ~MainQueue() = default;
  // Runs the task later on the main thread, after tasks posted before it.
  virtual void post(Task task) = 0;
  // Runs the task on the main thread once `seconds` have passed.
  virtual void postAfter(double seconds, Task task) = 0;
  // Runs the task every `interval` seconds until the returned handle is cancelled or dropped.
  virtual std::unique_ptr<RepeatingTimer> repeat(double interval, Task task) = 0;
};

}  // namespace quorell
