/*
 * Runs posted tasks one at a time on a thread it owns, with one mutex guarding both the queue and
 * the stop flag.
 */
#include "platform/secrets/serial_worker.hpp"

namespace quorell {

SerialWorker::SerialWorker() : thread_([this] { run(); }) {}

SerialWorker::~SerialWorker() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
    tasks_.clear();
  }
  changed_.notify_all();
  thread_.join();
}

void SerialWorker::post(std::function<void()> task) {
  {
    std::lock_guard guard(lock_);
    if (stopping_) return;
    tasks_.push_back(std::move(task));
  }
  changed_.notify_all();
}

void SerialWorker::run() {
  std::unique_lock guard(lock_);
  for (;;) {
    changed_.wait(guard, [this] { return stopping_ || !tasks_.empty(); });
    if (stopping_) return;
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    // The lock is let go while the task runs, so post() does not wait for it and a task may itself
    // post.
    guard.unlock();
    task();
    guard.lock();
  }
}

}  // namespace quorell
