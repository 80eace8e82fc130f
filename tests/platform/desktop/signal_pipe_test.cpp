/*
 * Raises real signals in the test process and checks that take() returns their numbers in order,
 * that an empty pipe gives nothing, and that destroying the pipe restores default handling.
 */
#include "platform/desktop/signal_pipe.hpp"

#include <gtest/gtest.h>
#include <poll.h>

#include <csignal>

namespace quorell {
namespace {

TEST(SignalPipe, ASignalBecomesAReadableByteAndTheProcessLives) {
  SignalPipe pipe({SIGUSR2, SIGWINCH});
  EXPECT_EQ(pipe.take(), std::nullopt);
  // SIGUSR2 ends a process by default, so without the handler the whole test program would die
  // here.
  ASSERT_EQ(std::raise(SIGUSR2), 0);
  ASSERT_EQ(std::raise(SIGWINCH), 0);
  pollfd watch{pipe.readDescriptor(), POLLIN, 0};
  ASSERT_EQ(::poll(&watch, 1, 1000), 1);
  EXPECT_EQ(pipe.take(), SIGUSR2);
  EXPECT_EQ(pipe.take(), SIGWINCH);
  EXPECT_EQ(pipe.take(), std::nullopt);
}

TEST(SignalPipe, GoingAwayRestoresTheDefaultHandling) {
  { SignalPipe pipe({SIGUSR2}); }
  struct sigaction current {};
  ASSERT_EQ(::sigaction(SIGUSR2, nullptr, &current), 0);
  EXPECT_EQ(current.sa_handler, SIG_DFL);
}

}  // namespace
}  // namespace quorell
