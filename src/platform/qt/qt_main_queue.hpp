// The main queue of the windowed application: the Qt event loop of the GUI thread.
#pragma once

#include <memory>

#include "platform/main_queue.hpp"

class QObject;

namespace quorell {

// Built on the GUI thread after the QApplication; its tasks run in that thread's event loop.
// post, postAfter and repeat may be called from any thread. Repeating timers must not outlive
// the queue; the tasks and timers still waiting when the queue goes are dropped unrun.
class QtMainQueue final : public MainQueue {
 public:
  QtMainQueue();
  ~QtMainQueue() override;
  QtMainQueue(const QtMainQueue&) = delete;
  QtMainQueue& operator=(const QtMainQueue&) = delete;

  void post(Task task) override;
  void postAfter(double seconds, Task task) override;
  // Firings missed while the thread was busy are skipped, not run in a burst.
  std::unique_ptr<RepeatingTimer> repeat(double interval, Task task) override;

 private:
  class Timer;

  // The object every task and timer runs in the context of; deleting it drops them all.
  std::unique_ptr<QObject> context_;
};

}  // namespace quorell
