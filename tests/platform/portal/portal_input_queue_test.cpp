// The portal's input calls leave one at a time, in order; a backlog is bounded without ever
// leaving a key down; a refused key lets up everything that went down.
#include "platform/portal/portal_input_queue.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorell {
namespace {

using Call = PortalInputQueue::Call;

// A portal whose answers the test gives by hand.
struct HandPortal {
  std::vector<Call> sent;
  std::vector<std::function<void(PortalInputQueue::Answer)>> unanswered;

  PortalInputQueue::Sender sender() {
    return [this](const Call& call, std::function<void(PortalInputQueue::Answer)> answered) {
      sent.push_back(call);
      unanswered.push_back(std::move(answered));
    };
  }
  // Answers the oldest call still waiting for its answer.
  void answer(PortalInputQueue::Answer answer = std::nullopt) {
    ASSERT_FALSE(unanswered.empty());
    auto answered = std::move(unanswered.front());
    unanswered.erase(unanswered.begin());
    answered(std::move(answer));
  }
};

std::string describe(const std::vector<Call>& calls) {
  std::string out;
  for (const Call& call : calls) {
    switch (call.kind) {
      case PortalInputQueue::Kind::key:
        out += std::to_string(call.code) + (call.pressed ? "v " : "^ ");
        break;
      case PortalInputQueue::Kind::axis:
        out += "axis" + std::to_string(static_cast<int>(call.dy)) + (call.finish ? "! " : " ");
        break;
      case PortalInputQueue::Kind::axisDiscrete:
        out += "notch" + std::to_string(call.steps) + " ";
        break;
    }
  }
  return out;
}

constexpr int32_t kCtrl = 29, kF = 33, kReturn = 28;

TEST(PortalInputQueue, EachCallLeavesOnlyAfterThePreviousOneWasAnswered) {
  HandPortal portal;
  PortalInputQueue queue(portal.sender());
  queue.push(PortalInputQueue::key(kCtrl, true));
  queue.push(PortalInputQueue::key(kF, true));
  queue.push(PortalInputQueue::key(kF, false));
  queue.push(PortalInputQueue::key(kCtrl, false));
  queue.push(PortalInputQueue::axis(0, 44, false));
  EXPECT_EQ(describe(portal.sent), "29v ");
  EXPECT_EQ(queue.waiting(), 4u);
  for (int i = 0; i < 5; ++i) portal.answer();
  EXPECT_EQ(describe(portal.sent), "29v 33v 33^ 29^ axis44 ");
  EXPECT_FALSE(queue.busy());
  EXPECT_TRUE(queue.held().empty());
}

TEST(PortalInputQueue, ABacklogIsBoundedAndNoPressLosesItsRelease) {
  HandPortal portal;
  PortalInputQueue queue(portal.sender());
  // The portal stops answering after the first call.
  ASSERT_TRUE(queue.push(PortalInputQueue::key(kReturn, true)));
  for (size_t i = 0; queue.waiting() < PortalInputQueue::kCapacity; ++i) {
    queue.push(PortalInputQueue::axis(0, 1, false));
  }
  // Full: a new press is dropped and so is its release; a release of what went out is kept.
  EXPECT_FALSE(queue.push(PortalInputQueue::key(kF, true)));
  EXPECT_FALSE(queue.push(PortalInputQueue::axis(0, 1, false)));
  EXPECT_FALSE(queue.push(PortalInputQueue::key(kF, false)));
  EXPECT_TRUE(queue.push(PortalInputQueue::key(kReturn, false)));
  EXPECT_EQ(queue.waiting(), PortalInputQueue::kCapacity + 1);

  while (!portal.unanswered.empty()) portal.answer();
  ASSERT_EQ(portal.sent.size(), PortalInputQueue::kCapacity + 2);
  EXPECT_EQ(portal.sent.back(), PortalInputQueue::key(kReturn, false));
  for (const Call& call : portal.sent) EXPECT_NE(call.code, kF) << describe(portal.sent);
  // With room again, F goes as a whole.
  EXPECT_TRUE(queue.push(PortalInputQueue::key(kF, true)));
  EXPECT_TRUE(queue.push(PortalInputQueue::key(kF, false)));
}

TEST(PortalInputQueue, ARefusedKeyLetsUpWhatWentDownAndEndsTheQueue) {
  HandPortal portal;
  PortalInputQueue queue(portal.sender());
  std::vector<std::string> failures;
  queue.onKeyFailure = [&](const std::string& error) { failures.push_back(error); };
  queue.push(PortalInputQueue::key(kCtrl, true));
  queue.push(PortalInputQueue::key(kF, true));
  queue.push(PortalInputQueue::key(kF, false));
  queue.push(PortalInputQueue::key(kCtrl, false));
  portal.answer();                                     // Ctrl went down
  portal.answer("org.freedesktop.DBus.Error.Failed");  // F refused
  ASSERT_EQ(failures, std::vector<std::string>{"org.freedesktop.DBus.Error.Failed"});
  // Both keys that went out are let up (F's press may have reached the desktop); the queued
  // releases are not sent again, and nothing else follows.
  EXPECT_EQ(describe(portal.sent), "29v 33v 29^ 33^ ");
  EXPECT_EQ(queue.waiting(), 0u);
  EXPECT_FALSE(queue.push(PortalInputQueue::key(kReturn, true)));
  while (!portal.unanswered.empty()) portal.answer("org.freedesktop.DBus.Error.Failed");
  EXPECT_EQ(failures.size(), 1u) << "the let-up calls' answers are not waited for";
  EXPECT_EQ(describe(portal.sent), "29v 33v 29^ 33^ ");

  // A new session starts afresh.
  queue.clear();
  EXPECT_TRUE(queue.push(PortalInputQueue::key(kReturn, true)));
  EXPECT_EQ(describe(portal.sent), "29v 33v 29^ 33^ 28v ");
}

TEST(PortalInputQueue, RefusedSmoothScrollingFallsBackAndTheQueueGoesOn) {
  HandPortal portal;
  PortalInputQueue queue(portal.sender());
  int refusals = 0;
  bool failed = false;
  queue.onKeyFailure = [&](const std::string&) { failed = true; };
  queue.push(PortalInputQueue::axis(0, 44, false), [&] { ++refusals; });
  queue.push(PortalInputQueue::axis(0, 0, true));
  queue.push(PortalInputQueue::key(kReturn, true));
  portal.answer("org.freedesktop.portal.Error.NotAllowed");
  portal.answer("org.freedesktop.portal.Error.NotAllowed");
  portal.answer();
  EXPECT_EQ(refusals, 1);
  EXPECT_FALSE(failed);
  EXPECT_EQ(describe(portal.sent), "axis44 axis0! 28v ");
}

TEST(PortalInputQueue, AnswersFromBeforeAClearAreIgnored) {
  HandPortal portal;
  PortalInputQueue queue(portal.sender());
  queue.push(PortalInputQueue::key(kCtrl, true));
  queue.push(PortalInputQueue::key(kCtrl, false));
  queue.clear();
  portal.answer();  // the old session's answer
  EXPECT_EQ(describe(portal.sent), "29v ") << "the old backlog is gone";
  queue.push(PortalInputQueue::axisDiscrete(-2));
  EXPECT_EQ(describe(portal.sent), "29v notch-2 ");
}

}  // namespace
}  // namespace quorell
