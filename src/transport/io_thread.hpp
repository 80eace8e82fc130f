// A serial queue for a transport: one Asio io_context run by one dedicated, named thread.
#pragma once

// A standard header first: Asio's configuration reads the library's feature macros, and every
// file must see the same allocator choice.
#include <cstddef>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace quorell {

class IoThread {
 public:
  // `name` is the thread's name as the system shows it (at most 15 characters).
  explicit IoThread(std::string name);
  // Joins the thread; pending handlers are destroyed with the context.
  ~IoThread();
  IoThread(const IoThread&) = delete;
  IoThread& operator=(const IoThread&) = delete;

  asio::io_context& context() { return context_; }
  bool onThread() { return context_.get_executor().running_in_this_thread(); }

  // Runs `task` on the thread and waits for it; runs it at once when called on the thread
  // itself (waiting there would never end) or after the thread has been joined.
  void runSync(const std::function<void()>& task);

  // Lets the thread finish and joins it. Idempotent; never call it from the thread itself.
  void join();

 private:
  asio::io_context context_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::mutex joinLock_;
  bool joined_ = false;
  std::thread thread_;
};

}  // namespace quorell
