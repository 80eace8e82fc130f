#include "transport/stranger_limiter.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace quorell {
namespace {

using Ids = std::vector<StrangerLimiter::Id>;

TEST(StrangerLimiter, AtCapacityTheOldestStrangerMakesRoom) {
  StrangerLimiter limiter(3, 10.0);
  Ids evicted;
  const auto a = limiter.arrived(0.0, evicted);
  const auto b = limiter.arrived(0.1, evicted);
  const auto c = limiter.arrived(0.2, evicted);
  EXPECT_TRUE(evicted.empty());

  const auto d = limiter.arrived(0.3, evicted);
  EXPECT_EQ(evicted, Ids{a});
  evicted.clear();
  limiter.arrived(0.4, evicted);
  EXPECT_EQ(evicted, Ids{b});
  EXPECT_EQ(limiter.strangers(), 3u);
  EXPECT_TRUE(limiter.isStranger(c));
  EXPECT_TRUE(limiter.isStranger(d));
}

TEST(StrangerLimiter, AKnownConnectionIsNeverEvictedNorExpired) {
  StrangerLimiter limiter(2, 10.0);
  Ids evicted;
  const auto device = limiter.arrived(0.0, evicted);
  limiter.known(device);
  // A flood far beyond the capacity only ever pushes out strangers.
  for (int i = 0; i < 1000; ++i) limiter.arrived(1.0 + i * 0.001, evicted);
  EXPECT_EQ(std::count(evicted.begin(), evicted.end(), device), 0);
  EXPECT_EQ(evicted.size(), 998u);
  EXPECT_EQ(limiter.strangers(), 2u);
  EXPECT_FALSE(limiter.isStranger(device));
  const Ids late = limiter.expired(1000.0);
  EXPECT_EQ(late.size(), 2u);
  EXPECT_EQ(std::count(late.begin(), late.end(), device), 0);
}

TEST(StrangerLimiter, AStrangerRunsOutOfTimeAtItsIdleLimit) {
  StrangerLimiter limiter(10, 10.0);
  Ids evicted;
  const auto a = limiter.arrived(0.0, evicted);
  const auto b = limiter.arrived(4.0, evicted);
  const auto c = limiter.arrived(5.0, evicted);
  limiter.known(c);
  EXPECT_EQ(limiter.nextDeadline(), 10.0);

  EXPECT_TRUE(limiter.expired(9.999).empty());
  EXPECT_EQ(limiter.expired(10.0), Ids{a});
  EXPECT_EQ(limiter.nextDeadline(), 14.0);
  EXPECT_EQ(limiter.expired(20.0), Ids{b});
  EXPECT_FALSE(limiter.nextDeadline().has_value());
  // Each connection is reported once.
  EXPECT_TRUE(limiter.expired(30.0).empty());
}

TEST(StrangerLimiter, AClosedConnectionFreesItsPlace) {
  StrangerLimiter limiter(2, 10.0);
  Ids evicted;
  const auto a = limiter.arrived(0.0, evicted);
  limiter.arrived(0.0, evicted);
  limiter.gone(a);
  limiter.arrived(1.0, evicted);
  EXPECT_TRUE(evicted.empty());
  EXPECT_EQ(limiter.strangers(), 2u);
}

TEST(StrangerLimiter, OnlyTheLatestConnectionAnsweredAPairingMessageIsExempt) {
  StrangerLimiter limiter(4, 10.0);
  Ids evicted;
  const auto first = limiter.arrived(0.0, evicted);
  const auto second = limiter.arrived(0.1, evicted);
  const auto device = limiter.arrived(0.2, evicted);
  evicted.clear();
  EXPECT_EQ(limiter.pairing(first), std::nullopt);
  EXPECT_FALSE(limiter.isStranger(first));
  // The same connection answered again keeps its place; another one takes it over.
  EXPECT_EQ(limiter.pairing(first), std::nullopt);
  EXPECT_EQ(limiter.pairing(second), first);
  EXPECT_FALSE(limiter.isStranger(second));
  // A connection known through an opened frame is neither replaced nor made the exempt one.
  limiter.known(device);
  EXPECT_EQ(limiter.pairing(device), std::nullopt);
  EXPECT_EQ(limiter.pairing(limiter.arrived(1.0, evicted)), second);
  EXPECT_TRUE(evicted.empty());
  EXPECT_EQ(limiter.expired(100.0), Ids{});

  // Once the exempt one proves itself or closes, the next pairing connection replaces nobody.
  StrangerLimiter other(4, 10.0);
  const auto a = other.arrived(0.0, evicted);
  const auto b = other.arrived(0.0, evicted);
  const auto c = other.arrived(0.0, evicted);
  other.pairing(a);
  other.known(a);
  EXPECT_EQ(other.pairing(b), std::nullopt);
  other.gone(b);
  EXPECT_EQ(other.pairing(c), std::nullopt);
}


// One address may hold only its share of the strangers: its newcomers push out its own oldest,
// and strangers from elsewhere keep their places.
TEST(StrangerLimiter, AFloodFromOneAddressPushesOutOnlyItsOwnStrangers) {
  StrangerLimits limits;
  limits.capacity = 6;
  limits.perSource = 3;
  StrangerLimiter limiter(limits);
  Ids evicted;
  const auto device = limiter.arrived(0.0, "192.0.2.1", evicted);
  const auto other = limiter.arrived(0.0, "192.0.2.2", evicted);
  Ids flood;
  for (int i = 0; i < 100; ++i) flood.push_back(limiter.arrived(1.0, "192.0.2.66", evicted));
  EXPECT_TRUE(limiter.isStranger(device));
  EXPECT_TRUE(limiter.isStranger(other));
  EXPECT_EQ(evicted, Ids(flood.begin(), flood.end() - 3)) << "its own oldest, in order";
  EXPECT_EQ(limiter.strangers(), 5u);
  // Every place taken by different addresses: the oldest of all makes room, as before.
  evicted.clear();
  limiter.arrived(2.0, "192.0.2.3", evicted);
  limiter.arrived(2.0, "192.0.2.4", evicted);
  EXPECT_EQ(evicted, Ids{device});
}

// Known peers keep their connections past the stranger limits, but not without bound: an
// address beyond its share loses its oldest known connection, and beyond the total the oldest
// of all goes.
TEST(StrangerLimiter, KnownConnectionsAreBoundedPerAddressAndInTotal) {
  struct Case {
    std::vector<std::string> sources;  // each arrives and becomes known, in order
    Ids closed;                        // the connections known() asked to close, by position
  };
  const std::vector<Case> cases{
      {{"a", "a", "b"}, {}},
      {{"a", "a", "a"}, {1}},
      {{"a", "b", "a", "c", "a", "d"}, {1, 2}},
      {{"a", "b", "c", "d", "e"}, {1}},
      {{"a", "b", "c", "d", "e", "f"}, {1, 2}},
  };
  for (const Case& c : cases) {
    StrangerLimits limits;
    limits.knownPerSource = 2;
    limits.knownCapacity = 4;
    StrangerLimiter limiter(limits);
    Ids evicted, closed;
    for (const std::string& source : c.sources) {
      const auto id = limiter.arrived(0.0, source, evicted);
      for (const auto old : limiter.known(id)) {
        closed.push_back(old);
        limiter.gone(old);
      }
    }
    EXPECT_EQ(closed, c.closed) << ::testing::PrintToString(c.sources);
    EXPECT_TRUE(evicted.empty());
  }
}

}  // namespace
}  // namespace quorell
