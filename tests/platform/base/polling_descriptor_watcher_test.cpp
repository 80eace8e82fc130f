#include "platform/base/polling_descriptor_watcher.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "platform/base/asio_main_queue.hpp"
#include "platform/base/unique_fd.hpp"

namespace quorell {
namespace {

struct Pair {
  UniqueFd a, b;
};

Pair socketPair() {
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

void put(const UniqueFd& fd, char byte = 'x') { ASSERT_EQ(::write(fd.get(), &byte, 1), 1); }

class PollingDescriptorWatcherTest : public ::testing::Test {
 protected:
  // Runs the queue until a handler stops it; a run that hangs fails instead of blocking.
  void run() {
    bool timedOut = false;
    queue.postAfter(10.0, [&] {
      timedOut = true;
      queue.stop();
    });
    queue.run();
    ASSERT_FALSE(timedOut) << "no report arrived";
  }

  AsioMainQueue queue;
  PollingDescriptorWatcher watcher{queue};
};

TEST_F(PollingDescriptorWatcherTest, ReportsOnTheMainThreadAgainWhileDataStaysUnread) {
  auto [mine, theirs] = socketPair();
  put(theirs);
  const auto mainThread = std::this_thread::get_id();
  int reports = 0;
  bool everOnMain = true;
  auto watch = watcher.watch(mine.get(), [&](Readiness readiness) {
    everOnMain = everOnMain && std::this_thread::get_id() == mainThread;
    EXPECT_TRUE(readiness.readable);
    EXPECT_FALSE(readiness.writable);  // not asked for
    // Level-triggered: leaving the byte unread brings the next report.
    if (++reports == 3) queue.stop();
  });
  run();
  EXPECT_EQ(reports, 3);
  EXPECT_TRUE(everOnMain);
}

TEST_F(PollingDescriptorWatcherTest, ReadingEverythingEndsTheReportsUntilMoreArrives) {
  auto [mine, theirs] = socketPair();
  std::string seen;
  auto watch = watcher.watch(mine.get(), [&](Readiness) {
    char buffer[16];
    ssize_t got = ::read(mine.get(), buffer, sizeof buffer);
    ASSERT_GT(got, 0);
    seen.append(buffer, static_cast<size_t>(got));
    if (seen == "a") {
      // Nothing is waiting now; the next report comes from the next write only.
      queue.post([fd = theirs.get()] {
        char byte = 'b';
        ASSERT_EQ(::write(fd, &byte, 1), 1);
      });
    } else {
      queue.stop();
    }
  });
  put(theirs, 'a');
  run();
  EXPECT_EQ(seen, "ab");
}

TEST_F(PollingDescriptorWatcherTest, NoReportAfterTheWatchIsDestroyedEvenIfAlreadyPosted) {
  // Both are ready in the same round, so both reports are posted before either runs; the first
  // handler ends the second watch, whose report must then never arrive.
  auto [first, firstPeer] = socketPair();
  auto [second, secondPeer] = socketPair();
  put(firstPeer);
  put(secondPeer);
  std::unique_ptr<DescriptorWatch> firstWatch, secondWatch;
  int firstReports = 0, secondReports = 0;
  auto handler = [&](int& mine, std::unique_ptr<DescriptorWatch>& other) {
    return [&](Readiness) {
      ++mine;
      other.reset();
      // Give a report still on its way time to show up before the run ends.
      queue.postAfter(0.2, [&] { queue.stop(); });
    };
  };
  firstWatch = watcher.watch(first.get(), handler(firstReports, secondWatch));
  secondWatch = watcher.watch(second.get(), handler(secondReports, firstWatch));
  run();
  // Whichever ran first ended the other (and the survivor keeps reporting its unread byte).
  EXPECT_TRUE((firstReports > 0) != (secondReports > 0));
}

TEST_F(PollingDescriptorWatcherTest, WatchEndingItselfInItsHandlerGetsNoFurtherReport) {
  auto [mine, theirs] = socketPair();
  put(theirs);
  int reports = 0;
  std::unique_ptr<DescriptorWatch> watch;
  watch = watcher.watch(mine.get(), [&](Readiness) {
    ++reports;
    watch.reset();
    queue.postAfter(0.2, [&] { queue.stop(); });
  });
  run();
  EXPECT_EQ(reports, 1);
}

TEST_F(PollingDescriptorWatcherTest, WritabilityOnlyWhileWanted) {
  auto [mine, theirs] = socketPair();
  int writable = 0;
  std::unique_ptr<DescriptorWatch> watch;
  watch = watcher.watch(mine.get(), [&](Readiness readiness) {
    EXPECT_TRUE(readiness.writable);
    ++writable;
    watch->wantWritable(false);
    queue.postAfter(0.2, [&] { queue.stop(); });
  });
  watch->wantWritable(true);
  run();
  // A socket stays writable, so anything past the first report ignored the withdrawal.
  EXPECT_EQ(writable, 1);
}

TEST_F(PollingDescriptorWatcherTest, PeerHangingUpReadsAsReadable) {
  auto [mine, theirs] = socketPair();
  bool sawEnd = false;
  auto watch = watcher.watch(mine.get(), [&](Readiness readiness) {
    EXPECT_TRUE(readiness.readable);
    char byte;
    sawEnd = ::read(mine.get(), &byte, 1) == 0;
    queue.stop();
  });
  theirs.reset();
  run();
  EXPECT_TRUE(sawEnd);
}

TEST(PollingDescriptorWatcherLifetime, ReportPostedAfterTheWatcherIsGoneDoesNothing) {
  AsioMainQueue queue;
  auto [mine, theirs] = socketPair();
  put(theirs);
  bool called = false;
  {
    PollingDescriptorWatcher watcher(queue);
    auto watch = watcher.watch(mine.get(), [&](Readiness) { called = true; });
    // Let the poll thread post its report without the queue running it.
    for (int i = 0; i < 200; ++i) std::this_thread::yield();
  }
  queue.post([&] { queue.stop(); });
  queue.run();
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace quorell
