/*
 * Connects to the receiver and moves frames over the socket, either as one TCP stream or as HTTP
 * posts whose responses carry frames back. connectTcp() and connectHttp() let Socket try the
 * resolved addresses and wrap the connected one in a link. SocketLink runs the shared read loop
 * and passes raw bytes to the subclass's take(), which queues decoded frames for receive() to
 * return. The first error is kept in error_, after which writes are refused and nothing more is
 * read.
 */
#include "device/receiver_link.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <deque>

#include "device/device_frames.hpp"
#include "device/http_response_reader.hpp"

namespace quorell::device {

namespace {

using Milliseconds = std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

constexpr Milliseconds kWriteTimeout{5000};

// Stops at 0 because poll() treats a negative timeout as waiting without limit. After the
// deadline, poll() thus only checks the current state.
int remainingMs(SteadyClock::time_point deadline) {
  auto left = std::chrono::duration_cast<Milliseconds>(deadline - SteadyClock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// A non-blocking connected socket with timed writes and reads.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  // The source is left with -1 so that only one of the two objects closes the descriptor.
  Socket(Socket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Socket& operator=(Socket&&) = delete;

  static std::optional<Socket> connect(const Endpoint& endpoint, Milliseconds timeout,
                                       std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::string port = std::to_string(endpoint.port);
    int rc = ::getaddrinfo(endpoint.host.c_str(), port.c_str(), &hints, &found);
    if (rc != 0) {
      error = "не удалось найти адрес " + endpoint.host + ": " + ::gai_strerror(rc);
      return std::nullopt;
    }
    // One deadline is shared by all addresses and starts after the name lookup. With a timeout of
    // 5000 ms, an address refused after 2000 ms leaves about 3000 ms for the next.
    auto deadline = SteadyClock::now() + timeout;
    // Remains if socket() fails for every address; otherwise each failed attempt overwrites it, so
    // the last failure is reported.
    error = "нет адресов";
    for (addrinfo* a = found; a; a = a->ai_next) {
      int fd =
          ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
      if (fd < 0) continue;
      // Owns the descriptor from here on, so each continue below closes it.
      Socket socket(fd);
      // EINPROGRESS is the normal answer of a non-blocking connect; poll() then waits for the
      // outcome.
      if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0 && errno != EINPROGRESS) {
        error = std::strerror(errno);
        continue;
      }
      pollfd p{fd, POLLOUT, 0};
      int ready = ::poll(&p, 1, remainingMs(deadline));
      // poll() also wakes up when the attempt has failed, so SO_ERROR is needed to tell a
      // connection from a refusal.
      int soError = 0;
      socklen_t length = sizeof soError;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length);
      if (ready <= 0) {
        error = "время ожидания соединения истекло";
        continue;
      }
      if (soError != 0) {
        error = std::strerror(soError);
        continue;
      }
      // Turns off Nagle's algorithm, which could hold back small frames to merge them.
      int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      ::freeaddrinfo(found);
      return socket;
    }
    ::freeaddrinfo(found);
    return std::nullopt;
  }

  // False on error or when the peer stops reading for kWriteTimeout.
  bool writeAll(ByteView bytes, std::string& error) {
    // Set once for the whole buffer and not renewed after a partial write.
    auto deadline = SteadyClock::now() + kWriteTimeout;
    while (!bytes.empty()) {
      // MSG_NOSIGNAL makes a closed connection show up as an error here instead of a SIGPIPE,
      // which by default ends the process.
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n > 0) {
        bytes = bytes.subspan(static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        pollfd p{fd_, POLLOUT, 0};
        if (::poll(&p, 1, remainingMs(deadline)) <= 0) {
          error = "приёмник не принимает данные";
          return false;
        }
        continue;
      }
      error = std::string("ошибка отправки: ") + std::strerror(errno);
      return false;
    }
    return true;
  }

  enum class Read { data, timeout, closed };
  // Waits up to `timeout` for readable bytes and appends what is there to `out`.
  Read readSome(Milliseconds timeout, Bytes& out, std::string& error) {
    pollfd p{fd_, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
    if (ready == 0) return Read::timeout;
    // An interrupted wait counts as a timeout, so receive() can return before its time is up.
    if (ready < 0) return errno == EINTR ? Read::timeout : Read::closed;
    uint8_t chunk[65536];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n > 0) {
      out.insert(out.end(), chunk, chunk + n);
      return Read::data;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return Read::timeout;
    error = n == 0 ? "приёмник закрыл соединение"
                   : std::string("ошибка чтения: ") + std::strerror(errno);
    return Read::closed;
  }

 private:
  int fd_ = -1;
};

// Common reading loop; subclasses turn received bytes into frames.
class SocketLink : public ReceiverLink {
 public:
  explicit SocketLink(Socket socket) : socket_(std::move(socket)) {}

  const std::optional<std::string>& error() const override { return error_; }

  // Returns once a read has completed at least one frame, with all the frames it yielded. If a
  // read ends inside a frame, the loop goes on until the deadline. An empty result may mean a
  // timeout, an error or no response due, so error() has to be checked as well.
  std::vector<Frame> receive(Milliseconds timeout) override {
    auto deadline = SteadyClock::now() + timeout;
    while (frames_.empty() && !error_ && expectingMore()) {
      Bytes bytes;
      std::string why;
      auto read = socket_.readSome(Milliseconds(remainingMs(deadline)), bytes, why);
      if (read == Socket::Read::closed) {
        error_ = why;
        break;
      }
      if (read == Socket::Read::data) take(bytes);
      if (read == Socket::Read::timeout) break;
    }
    std::vector<Frame> out(std::make_move_iterator(frames_.begin()),
                           std::make_move_iterator(frames_.end()));
    frames_.clear();
    return out;
  }

 protected:
  bool write(ByteView bytes) {
    if (error_) return false;
    std::string why;
    if (!socket_.writeAll(bytes, why)) {
      error_ = why;
      return false;
    }
    return true;
  }
  virtual void take(ByteView bytes) = 0;
  // Returning false lets receive() come back at once instead of waiting for data that is not due.
  virtual bool expectingMore() const { return true; }

  Socket socket_;
  std::deque<Frame> frames_;
  std::optional<std::string> error_;
};

class TcpLink final : public SocketLink {
 public:
  TcpLink(Socket socket, LinkKind kind) : SocketLink(std::move(socket)), kind_(kind) {}
  LinkKind kind() const override { return kind_; }
  bool send(const std::vector<Frame>& frames) override {
    Bytes bytes;
    for (const Frame& f : frames) encodeInto(bytes, f.type, f.payload);
    return write(bytes);
  }

 private:
  void take(ByteView bytes) override {
    for (Frame& f : decoder_.push(bytes)) frames_.push_back(std::move(f));
  }
  LinkKind kind_;
  // Kept for the whole connection, as TCP has no frame boundaries and a read may end inside a
  // frame.
  FrameDecoder decoder_;
};

class HttpLink final : public SocketLink {
 public:
  HttpLink(Socket socket, std::string host)
      : SocketLink(std::move(socket)), host_(std::move(host)) {}
  LinkKind kind() const override { return LinkKind::http; }
  // Sends all the frames in one post. An empty list still makes a post, with Content-Length 0, and
  // its response is awaited like any other.
  bool send(const std::vector<Frame>& frames) override {
    Bytes body;
    for (const Frame& f : frames) encodeInto(body, f.type, f.payload);
    std::string head = "POST /frames HTTP/1.1\r\nHost: " + host_ +
                       "\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\nConnection: keep-alive\r\n\r\n";
    Bytes request = toBytes(head);
    append(request, body);
    if (!write(request)) return false;
    // Counted only after the whole request is written; receive() reads while this is above 0.
    ++outstanding_;
    return true;
  }

 private:
  void take(ByteView bytes) override {
    for (const Bytes& body : reader_.push(bytes)) {
      // The check keeps an unexpected response from wrapping the unsigned counter around.
      if (outstanding_ > 0) --outstanding_;
      // Each response body is decoded on its own; frames never span two posts.
      FrameDecoder decoder;
      for (Frame& f : decoder.push(body)) frames_.push_back(std::move(f));
    }
    if (reader_.error()) error_ = *reader_.error();
  }
  bool expectingMore() const override { return outstanding_ > 0; }

  std::string host_;
  HttpResponseReader reader_;
  size_t outstanding_ = 0;
};

}  // namespace

// Splits HOST:PORT, with brackets around an IPv6 host: "[::1]:8080" gives host "::1" and port
// 8080. An empty host, a missing port or port 0 gives nullopt.
std::optional<Endpoint> parseEndpoint(std::string_view text) {
  std::string_view host;
  std::string_view port;
  if (!text.empty() && text.front() == '[') {
    size_t close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      return std::nullopt;
    }
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    // An IPv6 address without brackets is refused, since "fe80::1:80" could end in a port or in a
    // part of the address.
    if (host.find(':') != std::string_view::npos) return std::nullopt;
  }
  // Wider than the port itself, so 70000 is seen and refused instead of wrapping to 4464.
  unsigned value = 0;
  auto [ptr, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (host.empty() || port.empty() || ec != std::errc{} || ptr != port.data() + port.size() ||
      value == 0 || value > 65535) {
    return std::nullopt;
  }
  return Endpoint{std::string(host), static_cast<uint16_t>(value)};
}

// Success shows in link alone: error can still hold text from the attempts even when a connection
// was made.
LinkResult connectTcp(const Endpoint& endpoint, bool phone, Milliseconds timeout) {
  LinkResult result;
  auto socket = Socket::connect(endpoint, timeout, result.error);
  if (!socket) return result;
  auto link =
      std::make_unique<TcpLink>(std::move(*socket), phone ? LinkKind::phone : LinkKind::tcp);
  // The hello goes out before the caller gets the link, so it precedes every other frame.
  if (phone && !link->send({helloFrame("phone")})) {
    result.error = link->error().value_or("ошибка отправки");
    return result;
  }
  result.link = std::move(link);
  return result;
}

LinkResult connectHttp(const Endpoint& endpoint, Milliseconds timeout) {
  LinkResult result;
  auto socket = Socket::connect(endpoint, timeout, result.error);
  if (!socket) return result;
  // The Host header needs the brackets that parseEndpoint() removed: "::1" with port 8080 becomes
  // "[::1]:8080".
  std::string host =
      endpoint.host.find(':') != std::string::npos ? "[" + endpoint.host + "]" : endpoint.host;
  result.link =
      std::make_unique<HttpLink>(std::move(*socket), host + ":" + std::to_string(endpoint.port));
  return result;
}

}  // namespace quorell::device
