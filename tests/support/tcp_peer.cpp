/*
 * Drives one blocking IPv4 loopback socket from the test's side. Incoming bytes take one of two
 * separate paths: receive() runs them through decoder_ and queues whole frames in pending_, while
 * readHttpBody() keeps them raw in raw_. Bytes taken by one path are not visible to the other.
 * Both waits work against a fixed deadline, so data trickling in does not extend them.
 */
#include "support/tcp_peer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorell::testing {

TcpPeer::TcpPeer(uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

TcpPeer::~TcpPeer() { close(); }

void TcpPeer::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool TcpPeer::sendBytes(ByteView bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // One send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
    // closed connection into an error return; otherwise SIGPIPE could end the test process.
    ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

bool TcpPeer::send(const Frame& frame) { return sendBytes(encoded(frame)); }

std::vector<Frame> TcpPeer::receive(size_t count, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Frames left from an earlier call count first. If count is 1 and one read completes three
  // frames, one is returned and two stay in pending_ for the next call.
  while (pending_.size() < count && fd_ >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Stops before poll could get a negative timeout, which would mean waiting without limit.
    if (left.count() <= 0) break;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    uint8_t buffer[65536];
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    for (auto& f : decoder_.push(ByteView(buffer, static_cast<size_t>(n)))) pending_.push_back(std::move(f));
  }
  std::vector<Frame> out;
  const size_t take = std::min(count, pending_.size());
  out.assign(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(take));
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(take));
  return out;
}

std::optional<Bytes> TcpPeer::readHttpBody(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const std::string text(raw_.begin(), raw_.end());
    const size_t end = text.find("\r\n\r\n");
    if (end != std::string::npos) {
      size_t length = 0;
      // Only a match inside the head counts, so the same text in a body is ignored. The 16 skipped
      // characters are the header name, colon and space; without the header the length stays 0 and
      // the body is empty.
      const size_t at = text.find("Content-Length: ");
      if (at != std::string::npos && at < end) length = std::stoul(text.substr(at + 16));
      // With the blank line found at 40 and a length of 5, 49 bytes are needed and the body is
      // bytes 44 to 48. Anything after that stays in raw_ for the next call.
      if (raw_.size() >= end + 4 + length) {
        Bytes body(raw_.begin() + static_cast<std::ptrdiff_t>(end + 4),
                   raw_.begin() + static_cast<std::ptrdiff_t>(end + 4 + length));
        raw_.erase(raw_.begin(), raw_.begin() + static_cast<std::ptrdiff_t>(end + 4 + length));
        return body;
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (fd_ < 0 || left.count() <= 0) return std::nullopt;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    uint8_t buffer[65536];
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) return std::nullopt;
    raw_.insert(raw_.end(), buffer, buffer + n);
  }
}

}  // namespace quorell::testing

namespace quorell::testing {

std::optional<Bytes> httpPost(uint16_t port, const std::string& path, ByteView body) {
  TcpPeer peer(port);
  if (!peer.connected()) return std::nullopt;
  std::string head = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\n\r\n";
  Bytes request = toBytes(head);
  append(request, body);
  if (!peer.sendBytes(request)) return std::nullopt;
  return peer.readHttpBody();
}

}  // namespace quorell::testing
