/*
 * Binds a TCP acceptor, runs an endless accept loop on it, and reduces a peer's address to a
 * string for counting connections by source. The caller binds first, with bindEveryAddress or
 * bindAcceptor, then passes the acceptor to listen(), which moves it into a fresh State and starts
 * accept(). Each completed accept or retry pause starts the next accept() while State is still
 * open. close() ends that chain by clearing the flag and dropping the listener's State.
 */
#include "transport/listener.hpp"

#include <algorithm>
#include <asio/ip/address.hpp>
#include <asio/ip/v6_only.hpp>

namespace quorell {

using asio::ip::tcp;

struct Listener::State {
  State(tcp::acceptor a, OnAccept handler)
      : acceptor(std::move(a)), pause(acceptor.get_executor()), onAccept(std::move(handler)) {}
  tcp::acceptor acceptor;
  asio::steady_timer pause;
  OnAccept onAccept;
  bool open = true;
  size_t errors = 0;
};

std::error_code bindAcceptor(tcp::acceptor& acceptor, const tcp::endpoint& endpoint,
                             const AcceptorOptions& options) {
  asio::error_code ignored;
  // Opening an already open acceptor fails, so closing first lets bindEveryAddress retry with the
  // same object after a failed IPv6 attempt.
  acceptor.close(ignored);
  asio::error_code error;
  acceptor.open(endpoint.protocol(), error);
  if (error) return error;
  if (endpoint.protocol() == tcp::v6() && endpoint.address().is_unspecified())
    acceptor.set_option(asio::ip::v6_only(false), ignored);
  if (options) options(acceptor);
  acceptor.bind(endpoint, error);
  return error;
}

std::error_code bindEveryAddress(tcp::acceptor& acceptor, uint16_t port,
                                 const AcceptorOptions& options) {
  const std::error_code dualStack = bindAcceptor(acceptor, tcp::endpoint(tcp::v6(), port), options);
  if (!dualStack) return {};
  return bindAcceptor(acceptor, tcp::endpoint(tcp::v4(), port), options);
}

std::error_code Listener::listen(tcp::acceptor acceptor, OnAccept onAccept) {
  // The old acceptor goes before the new one is tried, so a failed listen() leaves the listener
  // closed with port() at 0.
  close();
  asio::error_code error;
  acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) return error;
  // Read back from the socket because a bind to port 0 gets its real number from the system.
  const uint16_t port = acceptor.local_endpoint(error).port();
  if (error) return error;
  state_ = std::make_shared<State>(std::move(acceptor), std::move(onAccept));
  port_ = port;
  accept(state_);
  return {};
}

void Listener::close() {
  if (!state_) return;
  // Cleared before the acceptor closes: an accept or pause handler that is already queued still
  // runs, sees false and starts nothing.
  state_->open = false;
  asio::error_code ignored;
  state_->acceptor.close(ignored);
  state_->pause.cancel();
  state_.reset();
  port_ = 0;
}

size_t Listener::acceptErrors() const { return state_ ? state_->errors : 0; }

void Listener::accept(const std::shared_ptr<State>& state) {
  // Handlers hold the state weakly: it belongs to the listener, so it never dies inside the
  // context's own shutdown (which destroys handlers still pending).
  std::weak_ptr<State> weak = state;
  state->acceptor.async_accept([weak](asio::error_code error, tcp::socket socket) {
    auto state = weak.lock();
    if (!state || !state->open) return;
    if (!error) {
      state->onAccept(std::move(socket));
      // onAccept may have closed this listener. The local shared_ptr keeps State alive through the
      // call, and the flag tells whether to go on.
      if (state->open) accept(state);
      return;
    }
    ++state->errors;
    state->pause.expires_after(kRetryPause);
    // The wait's error code is not looked at, since a cancelled pause is recognised by the expired
    // weak pointer or the cleared flag.
    state->pause.async_wait([weak](asio::error_code) {
      auto state = weak.lock();
      if (state && state->open) accept(state);
    });
  });
}

std::string peerSource(const asio::ip::tcp::socket& socket) {
  asio::error_code error;
  const auto remote = socket.remote_endpoint(error);
  if (error) return {};
  const asio::ip::address address = remote.address();
  if (address.is_v4()) return address.to_string();
  const asio::ip::address_v6 v6 = address.to_v6();
  // The IPv4 part sits in the last four bytes, which the masking below would zero, giving all
  // mapped peers one source.
  if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_string();
  // Loopback differs from the unspecified address only in its last byte, so it is returned before
  // the masking.
  if (v6.is_loopback()) return v6.to_string();
  auto bytes = v6.to_bytes();
  // Bytes 0 to 7 stay and 8 to 15 become zero, so peers that share the first 64 bits give the same
  // string.
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  return asio::ip::address_v6(bytes).to_string() + "/64";
}

}  // namespace quorell
