/*
 * Talks to a server over one TCP socket, with every read passing through a single buffer. fill()
 * waits for one chunk and appends it to buffer_, and readExactly() takes bytes off the front.
 * Frames and HTTP responses are both parsed on top of these two, so surplus bytes from one read
 * are there for the next, whichever kind it is.
 */
#include "support/tcp_test_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quorell::testing {

// Tries the host as IPv4, then as IPv6; a host name matches neither and leaves the client
// unconnected. fd_ is set only once connect has succeeded, so connected() stays false after each
// early return.
TcpTestClient::TcpTestClient(const std::string& host, uint16_t port) {
  sockaddr_storage address{};
  socklen_t length = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
  if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    length = sizeof *v4;
  } else if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    length = sizeof *v6;
  } else {
    return;
  }
  const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    ::close(fd);
    return;
  }
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  fd_ = fd;
}

TcpTestClient::~TcpTestClient() { close(); }

void TcpTestClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool TcpTestClient::send(ByteView bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Returns 1 when bytes were added. A poll error counts as a timeout, while a receive error or an
// already closed client counts as closed.
int TcpTestClient::fill(std::chrono::steady_clock::time_point deadline) {
  if (fd_ < 0) return -1;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  pollfd p{fd_, POLLIN, 0};
  // Past the deadline the wait is clamped to 0, so data already waiting is still picked up. A
  // negative value would make poll wait without limit.
  const int ready = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(0, left.count())));
  if (ready <= 0) return 0;
  uint8_t chunk[65536];
  const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
  if (n <= 0) return -1;
  buffer_.insert(buffer_.end(), chunk, chunk + n);
  return 1;
}

// On failure nothing is removed: bytes that did arrive stay in buffer_, and a later call can go on
// from them. A count of 0 succeeds at once with empty bytes.
std::optional<Bytes> TcpTestClient::readExactly(size_t count, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (buffer_.size() < count) {
    if (fill(deadline) <= 0) return std::nullopt;
  }
  Bytes out(buffer_.begin(), buffer_.begin() + static_cast<ptrdiff_t>(count));
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<ptrdiff_t>(count));
  return out;
}

std::optional<Frame> TcpTestClient::readFrame(std::chrono::milliseconds timeout) {
  auto header = readExactly(kFrameHeaderSize, timeout);
  if (!header) return std::nullopt;
  // The length follows the type byte, most significant byte first: 00 00 01 02 gives 258. Each
  // byte is widened before shifting so that the top one fits.
  const uint32_t length = (uint32_t{(*header)[1]} << 24) | (uint32_t{(*header)[2]} << 16) |
                          (uint32_t{(*header)[3]} << 8) | uint32_t{(*header)[4]};
  // The payload gets the full timeout again, so one frame can take up to twice the given time.
  auto payload = readExactly(length, timeout);
  if (!payload) return std::nullopt;
  // The type is checked only after the payload has been taken, so a frame of unknown type is
  // consumed whole and the next read starts at a frame boundary.
  auto type = frameTypeFromCode((*header)[0]);
  if (!type) return std::nullopt;
  return Frame{*type, std::move(*payload)};
}

std::vector<Frame> TcpTestClient::receive(size_t count, std::chrono::milliseconds timeout) {
  std::vector<Frame> frames;
  while (frames.size() < count) {
    auto frame = readFrame(timeout);
    if (!frame) break;
    frames.push_back(std::move(*frame));
  }
  return frames;
}

std::optional<TcpTestClient::Response> TcpTestClient::readResponse(
    std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  static const std::string kEnd = "\r\n\r\n";
  for (;;) {
    auto at = std::search(buffer_.begin(), buffer_.end(), kEnd.begin(), kEnd.end());
    if (at != buffer_.end()) {
      Response response;
      // The head must be copied before the erase, which invalidates the iterator. The erase also
      // drops the four bytes of the blank line, leaving the body at the front of buffer_.
      response.head.assign(buffer_.begin(), at);
      buffer_.erase(buffer_.begin(), at + 4);
      size_t length = 0;
      // The leading CR LF ties the match to the start of a header line. Without such a header the
      // length is 0 and the body is empty.
      const std::string key = "\r\nContent-Length: ";
      const auto pos = response.head.find(key);
      if (pos != std::string::npos) length = std::stoul(response.head.substr(pos + key.size()));
      auto body = readExactly(length, timeout);
      if (!body) return std::nullopt;
      response.body = std::move(*body);
      return response;
    }
    if (fill(deadline) <= 0) return std::nullopt;
  }
}

// Each chunk that arrives is dropped and the wait goes on against the same deadline, so a peer
// that keeps sending without closing gives false.
bool TcpTestClient::closedByPeer(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const int r = fill(deadline);
    if (r < 0) return true;
    if (r == 0) return false;
    buffer_.clear();
  }
}

// The status line is not looked at, so an error response yields its body too. The connection
// closes when client leaves scope.
std::optional<Bytes> httpPost(uint16_t port, const std::string& path, ByteView body) {
  TcpTestClient client("127.0.0.1", port);
  if (!client.connected()) return std::nullopt;
  Bytes request = toBytes("POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n");
  append(request, body);
  if (!client.send(request)) return std::nullopt;
  auto response = client.readResponse();
  if (!response) return std::nullopt;
  return std::move(response->body);
}

}  // namespace quorell::testing
