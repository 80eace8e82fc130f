// The main queue of a run without a GUI: an Asio io_context run by the main thread.
#pragma once

// A standard header first: Asio picks its allocator from what is already included, and every
// file must agree on it.
#include <cstddef>

#include <asio.hpp>

#include "platform/main_queue.hpp"

namespace quorell {

// Tasks, delays and repeating timers may be posted from any thread; they all run inside run()
// on the thread that calls it. Repeating timers must not outlive the queue.
class AsioMainQueue final : public MainQueue {
 public:
  AsioMainQueue();
  ~AsioMainQueue() override;
  AsioMainQueue(const AsioMainQueue&) = delete;
  AsioMainQueue& operator=(const AsioMainQueue&) = delete;

  void post(Task task) override;
  void postAfter(double seconds, Task task) override;
  // Each firing is scheduled from the previous deadline, so the timer does not drift; firings
  // missed while the thread was busy are skipped, not run in a burst.
  std::unique_ptr<RepeatingTimer> repeat(double interval, Task task) override;

  // Runs tasks until stop(); returns at once if stop() came first. May be called again later.
  void run();
  // Ends run() after the tasks posted before this call; safe from any thread and from tasks.
  void stop();
  // For components that need the context itself (signal sets, sockets of the main thread).
  asio::io_context& context() { return context_; }

 private:
  class Timer;

  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
};

}  // namespace quorell
