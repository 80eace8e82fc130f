// A pretend sway for tests: a socket of its own that takes any number of connections. A command
// is answered with the bytes it was given and its connection then closed (our client sends one
// command a connection); a subscription is answered as taken, or refused, and its connection
// kept, so that events can be pushed to it. What it was sent is kept for the test to read.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/unique_fd.hpp"
#include "platform/wayland/sway_ipc.hpp"
#include "support/temp_directory.hpp"

namespace quorell {

class PretendSway {
 public:
  explicit PretendSway(std::string commandReply, bool takesSubscriptions = true)
      : commandReply_(std::move(commandReply)), takesSubscriptions_(takesSubscriptions) {
    socketPath_ = (directory_.path() / "sway-ipc.sock").string();
    listener_ = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "no pipe for the pretend sway";
      return;
    }
    wakeRead_ = UniqueFd(pipeEnds[0]);
    wakeWrite_ = UniqueFd(pipeEnds[1]);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath_.c_str(), sizeof address.sun_path - 1);
    if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_.get(), 8) != 0) {
      ADD_FAILURE() << "no socket for the pretend sway";
      return;
    }
    thread_ = std::thread([this] { serve(); });
  }
  ~PretendSway() { stop(Stop::exit); }
  PretendSway(const PretendSway&) = delete;
  PretendSway& operator=(const PretendSway&) = delete;

  const std::string& socketPath() const { return socketPath_; }

  // The payloads of the messages of `type` received so far, once there are at least `count`
  // of them (or after five seconds: a wait for the client under test, not a measurement).
  std::vector<std::string> received(uint32_t type, size_t count) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, std::chrono::seconds(5), [&] { return countOf(type) >= count; });
    std::vector<std::string> out;
    for (const auto& frame : received_) {
      if (frame.type == type) out.push_back(frame.payload);
    }
    return out;
  }

  // Sends an event to every connection that subscribed; back once it is on their sockets.
  void push(uint32_t type, const std::string& payload) {
    const std::string bytes = encodeSwayMessage(type, payload);
    std::lock_guard lock(mutex_);
    for (const auto& [fd, subscribed] : clients_) {
      if (subscribed) (void)!::write(fd, bytes.data(), bytes.size());
    }
  }

  // Closes every connection and the socket, as sway does when it exits.
  void hangUp() { stop(Stop::hangUp); }

 private:
  enum class Stop { hangUp, exit };

  size_t countOf(uint32_t type) const {
    size_t n = 0;
    for (const auto& frame : received_) n += frame.type == type ? 1 : 0;
    return n;
  }

  void stop(Stop how) {
    if (!thread_.joinable()) return;
    (void)!::write(wakeWrite_.get(), how == Stop::exit ? "x" : "h", 1);
    thread_.join();
  }

  void serve() {
    std::map<int, std::string> pending;
    while (true) {
      std::vector<pollfd> polled{{wakeRead_.get(), POLLIN, 0}, {listener_.get(), POLLIN, 0}};
      {
        std::lock_guard lock(mutex_);
        for (const auto& [fd, subscribed] : clients_) polled.push_back({fd, POLLIN, 0});
      }
      if (::poll(polled.data(), polled.size(), -1) < 0) continue;
      if (polled[0].revents != 0) break;  // told to stop; either way all is closed
      if (polled[1].revents & POLLIN) {
        const int client = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
        std::lock_guard lock(mutex_);
        if (client >= 0) clients_[client] = false;
      }
      for (size_t i = 2; i < polled.size(); ++i) {
        if (polled[i].revents == 0) continue;
        const int fd = polled[i].fd;
        char buffer[1024];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) {
          drop(fd, pending);
          continue;
        }
        pending[fd].append(buffer, static_cast<size_t>(n));
        auto decoded = decodeSwayFrame(pending[fd]);
        if (decoded.status != SwayFrameDecoding::Status::complete) continue;
        pending[fd].erase(0, decoded.consumed);
        answer(fd, decoded.frame, pending);
      }
    }
    std::lock_guard lock(mutex_);
    for (const auto& [fd, subscribed] : clients_) ::close(fd);
    clients_.clear();
    listener_.reset();
  }

  // A subscriber counts as one, and a message as received, before the client hears back, so
  // that whatever the test does once the client has its answer finds them.
  void answer(int fd, const SwayFrame& frame, std::map<int, std::string>& pending) {
    {
      std::lock_guard lock(mutex_);
      received_.push_back(frame);
      if (frame.type == kSwaySubscribe) clients_[fd] = takesSubscriptions_;
    }
    arrived_.notify_all();
    if (frame.type == kSwaySubscribe) {
      const std::string reply = encodeSwayMessage(
          kSwaySubscribe, takesSubscriptions_ ? R"({"success": true})" : R"({"success": false})");
      (void)!::write(fd, reply.data(), reply.size());
      return;
    }
    (void)!::write(fd, commandReply_.data(), commandReply_.size());
    drop(fd, pending);
  }

  void drop(int fd, std::map<int, std::string>& pending) {
    pending.erase(fd);
    std::lock_guard lock(mutex_);
    clients_.erase(fd);
    ::close(fd);
  }

  TempDirectory directory_;
  std::string socketPath_;
  std::string commandReply_;
  bool takesSubscriptions_;
  UniqueFd listener_;
  UniqueFd wakeRead_;
  UniqueFd wakeWrite_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<SwayFrame> received_;
  std::map<int, bool> clients_;  // descriptor -> subscribed
  std::thread thread_;
};

}  // namespace quorell
