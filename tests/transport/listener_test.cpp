// The listener on a real loopback socket: accepting, closing, and pausing (not spinning)
// when the process has no file descriptor left for an accepted connection.
#include "transport/listener.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <vector>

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

// Uses up every descriptor below a lowered soft limit; undoes both when destroyed.
class DescriptorsExhausted {
 public:
  DescriptorsExhausted() {
    getrlimit(RLIMIT_NOFILE, &saved_);
    const int probe = ::dup(0);
    ::close(probe);
    rlimit lowered = saved_;
    lowered.rlim_cur = static_cast<rlim_t>(probe) + 8;
    ok_ = setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    for (int fd; ok_ && (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held_.push_back(fd);
  }
  ~DescriptorsExhausted() {
    for (int fd : held_) ::close(fd);
    setrlimit(RLIMIT_NOFILE, &saved_);
  }
  bool ok() const { return ok_ && !held_.empty(); }

 private:
  rlimit saved_{};
  std::vector<int> held_;
  bool ok_ = false;
};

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

TEST(Listener, PausesAfterAnAcceptErrorAndResumes) {
  asio::io_context io;
  Listener listener;
  int accepted = 0;
  ASSERT_FALSE(listener.listen(boundAcceptor(io), [&](tcp::socket) { ++accepted; }));
  tcp::socket client(io);
  client.connect({asio::ip::make_address("127.0.0.1"), listener.port()});

  {
    DescriptorsExhausted exhausted;
    ASSERT_TRUE(exhausted.ok());
    // The pending connection cannot be accepted now. Without a pause every poll would meet the
    // same error again; with it, the retry waits for a timer that is far from due.
    for (int i = 0; i < 50 && listener.acceptErrors() < 50; ++i) io.poll_one();
    EXPECT_EQ(listener.acceptErrors(), 1u);
    EXPECT_EQ(accepted, 0);
  }

  // Descriptors are back: the retry after the pause takes the waiting connection.
  for (int i = 0; i < 50 && accepted == 0; ++i) io.run_one_for(std::chrono::milliseconds(100));
  EXPECT_EQ(accepted, 1);
}

}  // namespace
}  // namespace quorell
