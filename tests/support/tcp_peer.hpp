// A blocking TCP client for tests: sends frames to a receiver and collects the frames it answers.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link/frame.hpp"

namespace quorell::testing {

class TcpPeer {
 public:
  // Connects to 127.0.0.1:port; check connected().
  explicit TcpPeer(uint16_t port);
  ~TcpPeer();
  TcpPeer(const TcpPeer&) = delete;
  TcpPeer& operator=(const TcpPeer&) = delete;

  bool connected() const { return fd_ >= 0; }
  bool sendBytes(ByteView bytes);
  bool send(const Frame& frame);
  // Waits until `count` frames have arrived (or the timeout passes) and returns what arrived.
  std::vector<Frame> receive(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  void close();
  // Reads one HTTP response and returns its body (by Content-Length), or nullopt.
  std::optional<Bytes> readHttpBody(std::chrono::milliseconds timeout = std::chrono::seconds(5));

 private:
  int fd_ = -1;
  FrameDecoder decoder_;
  std::vector<Frame> pending_;
  Bytes raw_;  // bytes of an HTTP response read so far
};

}  // namespace quorell::testing

namespace quorell::testing {
// One HTTP/1.1 POST on a fresh connection to 127.0.0.1:port; the response body, or nullopt.
std::optional<Bytes> httpPost(uint16_t port, const std::string& path, ByteView body);
}  // namespace quorell::testing
