// The listener on a real loopback socket: accepting, closing, and pausing (not spinning)
// after an accept error.
#include "transport/listener.hpp"

#include <sys/socket.h>

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

namespace quorell {
namespace {

using asio::ip::tcp;

tcp::acceptor boundAcceptor(asio::io_context& io) {
  tcp::acceptor acceptor(io);
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  acceptor.open(endpoint.protocol());
  acceptor.bind(endpoint);
  return acceptor;
}

TEST(Listener, HandsOnAcceptedSocketsAndStopsOnClose) {
  asio::io_context io;
  Listener listener;
  int accepted = 0;
  ASSERT_FALSE(listener.listen(boundAcceptor(io), [&](tcp::socket) { ++accepted; }));
  const uint16_t port = listener.port();
  ASSERT_NE(port, 0);

  tcp::socket first(io);
  first.connect({asio::ip::make_address("127.0.0.1"), port});
  io.run_one_for(std::chrono::seconds(5));
  EXPECT_EQ(accepted, 1);

  listener.close();
  EXPECT_EQ(listener.port(), 0);
  tcp::socket second(io);
  asio::error_code refused;
  second.connect({asio::ip::make_address("127.0.0.1"), port}, refused);
  EXPECT_TRUE(refused);
  io.poll();
  EXPECT_EQ(accepted, 1);
}

TEST(Listener, PausesAfterAnAcceptErrorAndTriesAgain) {
  asio::io_context io;
  Listener listener;
  int accepted = 0;
  tcp::acceptor acceptor = boundAcceptor(io);
  const int fd = acceptor.native_handle();
  ASSERT_FALSE(listener.listen(std::move(acceptor), [&](tcp::socket) { ++accepted; }));
  // A listening socket shut down for reading fails every accept at once (EINVAL on Linux), as
  // an exhausted descriptor table would. Without a pause every poll would meet the error again;
  // with it, the retry waits for a timer that is far from due.
  ASSERT_EQ(::shutdown(fd, SHUT_RD), 0);
  for (int i = 0; i < 50 && listener.acceptErrors() < 50; ++i) io.poll_one();
  EXPECT_EQ(listener.acceptErrors(), 1u);

  // After the pause it tries again rather than giving up.
  for (int i = 0; i < 50 && listener.acceptErrors() < 2; ++i)
    io.run_one_for(std::chrono::milliseconds(100));
  EXPECT_EQ(listener.acceptErrors(), 2u);
  EXPECT_EQ(accepted, 0);
}

}  // namespace
}  // namespace quorell
