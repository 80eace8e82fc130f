#include "transport/io_thread.hpp"

#include <pthread.h>

#include <asio/post.hpp>
#include <future>

namespace quorell {

IoThread::IoThread(std::string name) : work_(asio::make_work_guard(context_)) {
  thread_ = std::thread([this, name = std::move(name)] {
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    context_.run();
  });
}

IoThread::~IoThread() { join(); }

void IoThread::runSync(const std::function<void()>& task) {
  {
    std::lock_guard guard(joinLock_);
    if (joined_) {
      task();
      return;
    }
  }
  if (onThread()) {
    task();
    return;
  }
  std::promise<void> done;
  auto finished = done.get_future();
  asio::post(context_, [&] {
    task();
    done.set_value();
  });
  finished.wait();
}

void IoThread::join() {
  std::lock_guard guard(joinLock_);
  if (joined_) return;
  work_.reset();
  // Handlers still waiting for sockets would keep run() going; the owners have closed
  // everything by now, so stopping drops only work that no longer matters.
  context_.stop();
  if (thread_.joinable()) thread_.join();
  joined_ = true;
}

}  // namespace quorell
