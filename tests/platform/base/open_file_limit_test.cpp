/*
 * Halves the process's soft descriptor limit, calls raiseOpenFileLimit, and expects both the
 * kernel and the returned value to show the hard limit.
 */
#include "platform/base/open_file_limit.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

namespace quorell {
namespace {

TEST(OpenFileLimit, RaisesTheSoftLimitToTheHardLimit) {
  rlimit original{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &original), 0);
  // With a hard limit of 1, the halving below would give a soft limit of 0.
  if (original.rlim_max < 2) GTEST_SKIP() << "the hard limit leaves no room to lower the soft one";
  rlimit lowered = original;
  lowered.rlim_cur = original.rlim_max / 2;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);

  const uint64_t now = raiseOpenFileLimit();

  rlimit after{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &after), 0);
  EXPECT_EQ(after.rlim_cur, original.rlim_max);
  EXPECT_EQ(now, static_cast<uint64_t>(original.rlim_max));
  setrlimit(RLIMIT_NOFILE, &original);
}

}  // namespace
}  // namespace quorell
