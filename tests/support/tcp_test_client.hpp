// A blocking TCP client with time limits, for tests of the transports over real sockets.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "link/frame.hpp"
#include "platform/base/bytes.hpp"

namespace quorell::testing {

class TcpTestClient {
 public:
  // Connects to host:port (a numeric IPv4 or IPv6 address); connected() tells whether it worked.
  TcpTestClient(const std::string& host, uint16_t port);
  ~TcpTestClient();
  TcpTestClient(const TcpTestClient&) = delete;
  TcpTestClient& operator=(const TcpTestClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  bool send(ByteView bytes);
  bool send(const std::string& text) { return send(toBytes(text)); }
  bool send(const Frame& frame) { return send(encoded(frame)); }
  void close();

  // Reads until `count` more bytes arrived; nullopt on timeout or end of stream.
  std::optional<Bytes> readExactly(size_t count, std::chrono::milliseconds timeout = kTimeout);
  // Reads one whole frame; nullopt on timeout or end of stream.
  std::optional<Frame> readFrame(std::chrono::milliseconds timeout = kTimeout);
  // Reads up to `count` frames, each within the time; returns what arrived.
  std::vector<Frame> receive(size_t count, std::chrono::milliseconds timeout = kTimeout);

  struct Response {
    std::string head;  // status line and headers, without the blank line
    Bytes body;
  };
  // Reads one HTTP response (head up to CR LF CR LF, then Content-Length bytes).
  std::optional<Response> readResponse(std::chrono::milliseconds timeout = kTimeout);

  // True when the peer ends the stream (or resets it) within the time; data that arrives
  // first is discarded.
  bool closedByPeer(std::chrono::milliseconds timeout = kTimeout);

  static constexpr std::chrono::milliseconds kTimeout{5000};

 private:
  // Waits for readable data; appends what came to buffer_. 0 = timeout, -1 = closed.
  int fill(std::chrono::steady_clock::time_point deadline);

  int fd_ = -1;
  Bytes buffer_;
};

// One HTTP/1.1 POST on a fresh connection to 127.0.0.1:port; the response body, or nullopt.
std::optional<Bytes> httpPost(uint16_t port, const std::string& path, ByteView body);

// Waits (polling) until `condition` holds or the time runs out; returns the final value.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds timeout = TcpTestClient::kTimeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace quorell::testing
