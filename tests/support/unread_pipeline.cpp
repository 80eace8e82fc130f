#include "support/unread_pipeline.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace quorell::testing {

UnreadPipeline pipelineWithoutReading(uint16_t port, ByteView request, size_t count,
                                      size_t expected, std::chrono::milliseconds stallWait,
                                      std::chrono::milliseconds timeout) {
  UnreadPipeline result;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    result.closed = true;
    return result;
  }
  // Small buffers on this side, so that the kernel holds little of what the receiver sends.
  const int small = 64 * 1024;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
      errno != EINPROGRESS) {
    close(fd);
    result.closed = true;
    return result;
  }
  // The requests, batched so that each send carries many.
  Bytes batch;
  const size_t perBatch = std::max<size_t>(1, 16384 / std::max<size_t>(1, request.size()));
  for (size_t i = 0; i < perBatch; ++i) append(batch, request);
  const size_t total = request.size() * count;
  size_t sent = 0;
  auto sendSome = [&]() -> bool {
    while (sent < total) {
      const size_t offset = sent % batch.size();
      const size_t size = std::min(batch.size() - offset, total - sent);
      const ssize_t n = ::send(fd, batch.data() + offset, size, MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      return false;
    }
    return true;
  };

  // Not reading: only writability is waited for.
  while (sent < total && !result.closed) {
    pollfd waiting{fd, POLLOUT, 0};
    const int ready = poll(&waiting, 1, static_cast<int>(stallWait.count()));
    if (ready == 0) {
      result.stalled = true;
      break;
    }
    if ((waiting.revents & (POLLERR | POLLHUP)) || !sendSome()) result.closed = true;
  }

  std::vector<uint8_t> chunk(65536);
  while (!result.closed && result.answered < expected) {
    pollfd waiting{fd, static_cast<short>(POLLIN | (sent < total ? POLLOUT : 0)), 0};
    if (poll(&waiting, 1, static_cast<int>(timeout.count())) <= 0) break;
    if (waiting.revents & POLLOUT) {
      if (!sendSome()) result.closed = true;
    }
    if (waiting.revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = ::recv(fd, chunk.data(), chunk.size(), 0);
      if (n > 0) {
        result.answered += static_cast<size_t>(n);
      } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
        result.closed = true;
      }
    }
  }
  close(fd);
  return result;
}

}  // namespace quorell::testing
