// The Qt main queue in a real event loop: order, thread-safe posting, delays and timers.
#include "platform/qt/qt_main_queue.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace quorell {
namespace {

// Runs the event loop until `done` holds or `limit` seconds pass; returns `done()`.
bool spinUntil(const std::function<bool()>& done, double limit = 5.0) {
  QElapsedTimer elapsed;
  elapsed.start();
  // The condition is tested before each slice of at most 20 ms, so a task that never runs ends in
  // a failed test rather than a hang.
  while (!done() && elapsed.elapsed() < limit * 1000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
  }
  // Asked once more, so that work done in the last slice still counts after the time is up.
  return done();
}

// Runs the loop for the whole time, for tests that show something does not happen.
void spinFor(double seconds) {
  QElapsedTimer elapsed;
  elapsed.start();
  while (elapsed.elapsed() < seconds * 1000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

TEST(QtMainQueue, RunsPostedTasksInOrderOnTheGuiThreadAndNotBefore) {
  QtMainQueue queue;
  std::vector<int> ran;
  queue.post([&] {
    ran.push_back(1);
    // Posted while task 1 runs, when task 2 is already waiting, so it goes to the back: 1, 2, 3.
    queue.post([&] { ran.push_back(3); });
  });
  queue.post([&] { ran.push_back(2); });
  EXPECT_TRUE(ran.empty());  // nothing runs inside post
  ASSERT_TRUE(spinUntil([&] { return ran.size() == 3; }));
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

TEST(QtMainQueue, TasksPostedFromOtherThreadsRunOnTheGuiThreadInEachThreadsOrder) {
  QtMainQueue queue;
  const QThread* gui = QThread::currentThread();
  constexpr int kPerThread = 200;
  std::vector<int> fromA, fromB;
  std::atomic<int> offThread{0};
  auto producer = [&](std::vector<int>& into) {
    for (int i = 0; i < kPerThread; ++i) {
      queue.post([&into, i, gui, &offThread] {
        if (QThread::currentThread() != gui) ++offThread;
        // The vectors need no lock because they are filled on the GUI thread alone, which the
        // counter above verifies.
        into.push_back(i);
      });
    }
  };
  std::thread a(producer, std::ref(fromA));
  std::thread b(producer, std::ref(fromB));
  // Both threads finish before the loop runs, so up to 400 tasks are waiting at once. Order is
  // promised within one thread's tasks, not between the two threads.
  a.join();
  b.join();
  ASSERT_TRUE(spinUntil([&] { return fromA.size() == kPerThread && fromB.size() == kPerThread; }));
  EXPECT_EQ(offThread.load(), 0);
  for (int i = 0; i < kPerThread; ++i) {
    EXPECT_EQ(fromA[i], i);
    EXPECT_EQ(fromB[i], i);
  }
}

TEST(QtMainQueue, DelayedTasksWaitTheirTimeFromWhenTheyWerePosted) {
  QtMainQueue queue;
  QElapsedTimer elapsed;
  elapsed.start();
  std::vector<std::pair<int, qint64>> ran;
  queue.postAfter(0.15, [&] { ran.push_back({150, elapsed.elapsed()}); });
  // This thread has ended before the loop runs, so the delay cannot depend on the thread that
  // posted it.
  std::thread([&] { queue.postAfter(0.05, [&] { ran.push_back({50, elapsed.elapsed()}); }); }).join();
  queue.postAfter(0, [&] { ran.push_back({0, elapsed.elapsed()}); });
  ASSERT_TRUE(spinUntil([&] { return ran.size() == 3; }));
  // The longest delay was posted first, so this order shows that tasks run by due time and not by
  // posting order.
  ASSERT_EQ(ran[0].first, 0);
  ASSERT_EQ(ran[1].first, 50);
  ASSERT_EQ(ran[2].first, 150);
  // Only lower bounds are checked, since a busy machine may run a task late but never early.
  EXPECT_GE(ran[1].second, 50);
  EXPECT_GE(ran[2].second, 150);
}

TEST(QtMainQueue, RepeatingTimerFiresUntilCancelledOrDropped) {
  QtMainQueue queue;
  int firings = 0;
  auto timer = queue.repeat(0.01, [&] { ++firings; });
  ASSERT_TRUE(spinUntil([&] { return firings >= 3; }));
  timer->cancel();
  const int atCancel = firings;
  spinFor(0.1);
  EXPECT_EQ(firings, atCancel);

  int dropped = 0;
  auto other = queue.repeat(0.01, [&] { ++dropped; });
  ASSERT_TRUE(spinUntil([&] { return dropped >= 2; }));
  // Dropping the handle has to stop the timer just as cancel does.
  other.reset();
  const int atDrop = dropped;
  spinFor(0.1);
  EXPECT_EQ(dropped, atDrop);
}

TEST(QtMainQueue, TimerDroppedBeforeItStartedNeverFires) {
  QtMainQueue queue;
  int firings = 0;
  // The handle goes before the event loop has run once, so even the timer's start may still be
  // pending.
  queue.repeat(0.001, [&] { ++firings; }).reset();
  spinFor(0.05);
  EXPECT_EQ(firings, 0);
}

TEST(QtMainQueue, TimerCancelledFromAnotherThreadStops) {
  QtMainQueue queue;
  std::atomic<int> firings{0};
  auto timer = queue.repeat(0.005, [&] { ++firings; });
  ASSERT_TRUE(spinUntil([&] { return firings >= 2; }));
  // After the join, cancel has returned, so only a firing queued before it can still arrive.
  std::thread([&] { timer->cancel(); }).join();
  spinFor(0.03);  // a firing already queued may still finish
  const int settled = firings;
  spinFor(0.1);
  EXPECT_EQ(firings.load(), settled);
}

TEST(QtMainQueue, TasksStillWaitingWhenTheQueueGoesAreDropped) {
  // Declared outside the block so that a task that wrongly survived the queue would still count
  // into a live variable.
  int ran = 0;
  {
    QtMainQueue queue;
    queue.post([&] { ++ran; });
    queue.postAfter(0.01, [&] { ++ran; });
    auto timer = queue.repeat(0.01, [&] { ++ran; });
    // The loop has not run yet, so all three pieces of work are pending when the queue is
    // destroyed.
    timer.reset();
  }
  spinFor(0.05);
  EXPECT_EQ(ran, 0);
}

}  // namespace
}  // namespace quorell
