/*
 * Checks how a shared byte budget picks the holders to close once their sum passes the total. Each
 * hold() replaces what that id held before and returns the ids that had to give way, while every
 * drop in the sum goes to the freed callback. The expected ids are listed in closing order.
 */
#include "transport/buffer_budget.hpp"

#include <gtest/gtest.h>

namespace quorell {
namespace {

using Ids = std::vector<BufferBudget::Id>;

struct Hold {
  BufferBudget::Id id;
  size_t bytes;
  bool known;
  Ids closed;  // what this step must close
};

// Past the total, the largest holders give way, strangers before known peers, and the one
// holding may be among them.
TEST(BufferBudget, PastTheTotalTheLargestStrangersGiveWayFirst) {
  struct Case {
    const char* what;
    std::vector<Hold> steps;
  };
  const std::vector<Case> cases{
      {"within the total", {{1, 40, false, {}}, {2, 60, false, {}}}},
      {"the largest stranger", {{1, 40, false, {}}, {2, 50, false, {}}, {3, 20, false, {2}}}},
      {"the one holding", {{1, 10, false, {}}, {2, 95, false, {2}}}},
      {"a stranger before a larger known peer",
       {{1, 70, true, {}}, {2, 20, false, {}}, {3, 20, true, {2}}}},
      {"known peers by size when no stranger holds",
       {{1, 30, true, {}}, {2, 60, true, {}}, {3, 20, true, {2}}}},
      {"several at once", {{1, 30, false, {}}, {2, 30, false, {}}, {3, 30, false, {}},
                           {4, 100, true, {1, 2, 3}}}},
      {"a smaller hold frees", {{1, 90, false, {}}, {1, 10, false, {}}, {2, 90, false, {}}}},
  };
  for (const Case& c : cases) {
    BufferBudget budget({}, 100);
    for (const Hold& step : c.steps) {
      // In "several at once" the sum reaches 190; closing 1 and 2 leaves 130, so 3 must go as
      // well, leaving exactly 100, which is allowed.
      EXPECT_EQ(budget.hold(step.id, step.bytes, step.known), step.closed) << c.what;
      EXPECT_LE(budget.total(), 100u) << c.what;
    }
  }
}

TEST(BufferBudget, EveryDecreaseIsReportedAsFreed) {
  size_t freed = 0;
  BufferBudget budget([&freed](size_t bytes) { freed += bytes; }, 100);
  budget.hold(1, 80, false);
  budget.hold(1, 30, false);
  EXPECT_EQ(freed, 50u);
  budget.hold(2, 90, false);  // closes 2 itself: its 90 go
  EXPECT_EQ(freed, 140u);
  budget.release(1);
  // The second release finds nothing held and must not report the 30 bytes again.
  budget.release(1);
  EXPECT_EQ(freed, 170u);
  EXPECT_EQ(budget.total(), 0u);
  budget.hold(3, 0, false);
  EXPECT_EQ(budget.heldBy(3), 0u);

  Ids closed;
  budget.hold(4, 60, false);
  // 60 + 70 passes 100 and the newcomer is the largest stranger, so it closes itself and the
  // answer is false.
  EXPECT_FALSE(budget.holdOrClose(5, 70, false, [&](BufferBudget::Id id) { closed.push_back(id); }));
  EXPECT_EQ(closed, Ids{5});
  EXPECT_TRUE(budget.holdOrClose(4, 100, false, [&](BufferBudget::Id id) { closed.push_back(id); }));
}

}  // namespace
}  // namespace quorell
