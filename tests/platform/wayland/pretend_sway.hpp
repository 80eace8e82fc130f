// A pretend sway for tests: a socket of its own that takes one connection, reads one IPC
// message and answers it with the bytes it was given.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "platform/base/unique_fd.hpp"
#include "platform/wayland/sway_ipc.hpp"
#include "support/temp_directory.hpp"

namespace quorell {

class PretendSway {
 public:
  explicit PretendSway(std::string reply) : reply_(std::move(reply)) {
    socketPath_ = (directory_.path() / "sway-ipc.sock").string();
    listener_ = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath_.c_str(), sizeof address.sun_path - 1);
    if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_.get(), 1) != 0) {
      ADD_FAILURE() << "no socket for the pretend sway";
      return;
    }
    thread_ = std::thread([this] { serve(); });
  }
  ~PretendSway() {
    if (thread_.joinable()) thread_.join();
  }
  const std::string& socketPath() const { return socketPath_; }
  // What it was sent; read after the client is done.
  SwayFrame received() {
    if (thread_.joinable()) thread_.join();
    return received_;
  }

 private:
  void serve() {
    UniqueFd client(::accept(listener_.get(), nullptr, nullptr));
    if (!client) return;
    std::string bytes;
    char buffer[1024];
    while (decodeSwayFrame(bytes).status == SwayFrameDecoding::Status::incomplete) {
      ssize_t n = ::read(client.get(), buffer, sizeof buffer);
      if (n <= 0) return;
      bytes.append(buffer, static_cast<size_t>(n));
    }
    received_ = decodeSwayFrame(bytes).frame;
    (void)!::write(client.get(), reply_.data(), reply_.size());
  }

  TempDirectory directory_;
  std::string socketPath_;
  std::string reply_;
  UniqueFd listener_;
  SwayFrame received_;
  std::thread thread_;
};

}  // namespace quorell
