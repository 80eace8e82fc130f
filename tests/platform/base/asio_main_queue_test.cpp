/*
 * Drives the queue with plain, delayed and repeating tasks and checks their order, their counts
 * and how a run ends. Tasks append to locals captured by reference, and since they execute inside
 * run(), the test thread can read those locals without a lock once run() has returned. stop()
 * takes its place among the queued tasks, so a test without a stop on some path would hang in
 * run(). Repeating timers live through the handle that repeat() returns, which tests cancel or
 * drop from the task itself, from another thread or before the run.
 */
#include "platform/base/asio_main_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace quorell {
namespace {

// These run on the real clock, so intervals are a few milliseconds and only order and counts
// are asserted, never how long anything took.

TEST(AsioMainQueue, RunsPostedTasksInOrderUntilStopped) {
  AsioMainQueue queue;
  std::vector<int> ran;
  for (int i = 0; i < 100; ++i) queue.post([&ran, i] { ran.push_back(i); });
  // Called before run(), so stop has to be remembered as a queued item: the 100 tasks ahead of it
  // still run, and the -1 posted behind it stays queued.
  queue.stop();
  queue.post([&ran] { ran.push_back(-1); });
  queue.run();
  std::vector<int> expected;
  for (int i = 0; i < 100; ++i) expected.push_back(i);
  EXPECT_EQ(ran, expected) << "stop ends the run after earlier tasks, before later ones";

  // The second run needs its own stop, since the first was used up. It is queued after the
  // leftover -1, so that task runs before the run ends.
  queue.stop();
  queue.run();
  expected.push_back(-1);
  EXPECT_EQ(ran, expected) << "a second run picks up what was left";
}

TEST(AsioMainQueue, TasksPostedFromTasksRunAfterTheQueuedOnes) {
  AsioMainQueue queue;
  std::vector<std::string> ran;
  // When this task posts "c", "b" is already waiting. A queue that ran nested posts at once would
  // give a, c, b.
  queue.post([&] {
    ran.push_back("a");
    queue.post([&] {
      ran.push_back("c");
      queue.stop();
    });
  });
  queue.post([&] { ran.push_back("b"); });
  queue.run();
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(AsioMainQueue, DelayedTasksRunInDeadlineOrderAfterPlainPosts) {
  AsioMainQueue queue;
  std::vector<std::string> ran;
  // Far apart, so the later task is armed long before the earlier one is due even on a busy
  // machine.
  queue.postAfter(0.3, [&] {
    ran.push_back("late");
    queue.stop();
  });
  // Armed after the 0.3 s task but due first, so the deadline decides and not the order of the
  // calls.
  queue.postAfter(0.002, [&] { ran.push_back("early"); });
  queue.post([&] { ran.push_back("now"); });
  queue.run();
  EXPECT_EQ(ran, (std::vector<std::string>{"now", "early", "late"}));
}

TEST(AsioMainQueue, RepeatFiresUntilCancelledFromItsOwnTask) {
  AsioMainQueue queue;
  int fired = 0;
  // Declared before the call because the task captures it by reference. Tasks execute only inside
  // run(), so the handle has been assigned by the first firing.
  std::unique_ptr<RepeatingTimer> timer;
  timer = queue.repeat(0.001, [&] {
    if (++fired == 3) {
      timer->cancel();
      // Room for several more firings had the cancel not worked.
      queue.postAfter(0.01, [&] { queue.stop(); });
    }
  });
  queue.run();
  EXPECT_EQ(fired, 3);
}

TEST(AsioMainQueue, DroppingTheHandleInsideTheTaskStopsTheTimer) {
  AsioMainQueue queue;
  int fired = 0;
  std::unique_ptr<RepeatingTimer> timer = queue.repeat(0.001, [&] {
    if (++fired == 2) {
      // Destroys the handle while its own task is executing. The lambda goes on to use its
      // captures on the next line, so the timer must keep the task alive until it returns.
      timer.reset();
      queue.postAfter(0.01, [&] { queue.stop(); });
    }
  });
  queue.run();
  EXPECT_EQ(fired, 2);
  EXPECT_EQ(timer, nullptr);
}

TEST(AsioMainQueue, TimerCancelledBeforeRunNeverFires) {
  AsioMainQueue queue;
  int fired = 0;
  // The returned handle is a temporary: it is cancelled and then destroyed at the end of this
  // statement, all before run() starts.
  queue.repeat(0.001, [&] { ++fired; })->cancel();
  queue.postAfter(0.01, [&] { queue.stop(); });
  queue.run();
  EXPECT_EQ(fired, 0);
}

TEST(AsioMainQueue, RepeatKeepsFiringAlongsideOtherWork) {
  AsioMainQueue queue;
  int fast = 0;
  int slow = 0;
  // Both handles are kept in locals for the whole run, because dropping a handle stops its timer.
  auto slowTimer = queue.repeat(0.002, [&] { ++slow; });
  auto fastTimer = queue.repeat(0.001, [&] {
    if (++fast == 20) queue.stop();
  });
  queue.run();
  EXPECT_EQ(fast, 20) << "the stop posted by the 20th firing ends the run before a 21st";
  EXPECT_GE(slow, 1) << "its first deadline came long before the fast timer's twentieth";
}

TEST(AsioMainQueue, TasksPostedFromOtherThreadsAllRunInTheirOrder) {
  AsioMainQueue queue;
  constexpr int kThreads = 3;
  constexpr int kTasks = 500;
  // One vector for each posting thread. The pushes all happen on the thread inside run(), so they
  // need no lock, and each vector shows the order of one poster regardless of how the threads
  // interleave.
  std::vector<std::vector<int>> ran(kThreads);
  std::atomic<int> finished{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kTasks; ++i) queue.post([&, t, i] { ran[t].push_back(i); });
      // A thread counts itself only after its last post, so the one that reaches 3 knows that all
      // 1500 tasks are queued and its stop lands behind them.
      if (++finished == kThreads) queue.stop();
    });
  }
  queue.run();
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(ran[t].size(), static_cast<size_t>(kTasks)) << t;
    for (int i = 0; i < kTasks; ++i) ASSERT_EQ(ran[t][i], i);
  }
}

TEST(AsioMainQueue, StopFromAnotherThreadEndsAnIdleRun) {
  AsioMainQueue queue;
  std::atomic<bool> started{false};
  // Tells the stopper that run() is already executing tasks, so the stop arrives during the run
  // and not before it.
  queue.post([&] { started = true; });
  std::thread stopper([&] {
    while (!started) std::this_thread::yield();
    queue.stop();
  });
  queue.run();
  stopper.join();
  EXPECT_TRUE(started);
}

TEST(AsioMainQueue, CancelFromAnotherThreadStopsFurtherFirings) {
  AsioMainQueue queue;
  std::atomic<int> fired{0};
  auto timer = queue.repeat(0.001, [&] { ++fired; });
  // Written by tasks on the running thread and read after run() returns, so plain ints are enough.
  // A value still at -1 would mean that the reading task did not run.
  int firedWhenCancelled = -1;
  int firedLater = -1;
  std::thread canceller([&] {
    while (fired < 3) std::this_thread::yield();
    timer->cancel();
    // Runs after any firing that was already under way when cancel returned.
    queue.post([&] { firedWhenCancelled = fired; });
    queue.postAfter(0.01, [&] {
      firedLater = fired;
      queue.stop();
    });
  });
  queue.run();
  canceller.join();
  EXPECT_GE(firedWhenCancelled, 3);
  EXPECT_EQ(firedLater, firedWhenCancelled);
}

TEST(AsioMainQueue, TimersArmedFromAnotherThreadFire) {
  AsioMainQueue queue;
  int fired = 0;
  std::unique_ptr<RepeatingTimer> timer;
  std::thread arming([&] {
    timer = queue.repeat(0.001, [&] {
      if (++fired == 3) queue.stop();
    });
  });
  // Joining first makes the handle and the armed timer visible to this thread, and shows that a
  // timer armed before run() still fires once it starts.
  arming.join();
  queue.run();
  EXPECT_EQ(fired, 3);
}

TEST(AsioMainQueue, DestroyingTheQueueDropsPendingWork) {
  auto owner = std::make_shared<int>(0);
  std::weak_ptr<int> watch = owner;
  {
    AsioMainQueue queue;
    queue.post([owner] {});
    // The 1000 second delay keeps this task pending, and run() is not called here at all, so the
    // captures can only be released by destruction.
    queue.postAfter(1000, [owner] {});
    auto timer = queue.repeat(1000, [owner] {});
    // Drops the test's own reference. From here only the captures keep the int alive, so the weak
    // pointer expires exactly when the last of them is gone.
    owner.reset();
    timer.reset();
  }
  EXPECT_TRUE(watch.expired()) << "every task and its captures are released";
}

TEST(AsioMainQueue, ContextRunsOtherAsioWorkOnTheSameThread) {
  AsioMainQueue queue;
  std::thread::id taskThread;
  // Posted straight to the context, past queue.post(), yet run() must still execute it and the
  // stop inside it must still end the run.
  asio::post(queue.context(), [&] {
    taskThread = std::this_thread::get_id();
    queue.stop();
  });
  queue.run();
  EXPECT_EQ(taskThread, std::this_thread::get_id());
}

}  // namespace
}  // namespace quorell
