// The accepting half of a TCP server on a transport's serial queue: listens on a bound
// acceptor and hands every accepted socket on. An accept error that is not the listener's own
// closing (for example no file descriptors left) pauses accepting briefly instead of spinning.
#pragma once

#include <cstddef>

#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

namespace quorell {

// Sets a server's socket options on its acceptor, after opening and before binding.
using AcceptorOptions = std::function<void(asio::ip::tcp::acceptor&)>;

// Opens and binds `acceptor` at `endpoint`. With an unspecified IPv6 address the socket takes
// IPv4 connections too.
std::error_code bindAcceptor(asio::ip::tcp::acceptor& acceptor,
                             const asio::ip::tcp::endpoint& endpoint,
                             const AcceptorOptions& options);
// Binds on every address at `port` (0: a free port the system picks): one dual-stack socket
// when the system has IPv6, else IPv4 only.
std::error_code bindEveryAddress(asio::ip::tcp::acceptor& acceptor, uint16_t port,
                                 const AcceptorOptions& options);

// The peer's address as one source of requests: an IPv4 address (also when it arrives mapped
// into IPv6), or an IPv6 address's /64 network, which one machine usually holds whole. Empty
// when the socket has no peer any more.
std::string peerSource(const asio::ip::tcp::socket& socket);

class Listener {
 public:
  using OnAccept = std::function<void(asio::ip::tcp::socket)>;
  static constexpr std::chrono::milliseconds kRetryPause{100};

  Listener() = default;
  ~Listener() { close(); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Starts listening on `acceptor` (opened and bound by the caller) and accepting; replaces
  // whatever this listener accepted on before. Runs on the acceptor's serial queue, as does
  // `onAccept`.
  std::error_code listen(asio::ip::tcp::acceptor acceptor, OnAccept onAccept);
  // Stops accepting; sockets already handed on are not touched.
  void close();
  // The listening port, or 0.
  uint16_t port() const { return port_; }
  // How many accept errors have been met since listen (for tests).
  size_t acceptErrors() const;

 private:
  struct State;
  static void accept(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
  uint16_t port_ = 0;
};

}  // namespace quorell
