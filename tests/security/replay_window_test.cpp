#include "security/replay_window.hpp"

#include <gtest/gtest.h>

namespace quorell {
namespace {

ReplayWindow::Nonce nonce(uint64_t counter, uint32_t prefix = 7) {
  ReplayWindow::Nonce n{};
  for (int i = 0; i < 4; ++i) n[i] = static_cast<uint8_t>(prefix >> (8 * (3 - i)));
  for (int i = 0; i < 8; ++i) n[4 + i] = static_cast<uint8_t>(counter >> (8 * (7 - i)));
  return n;
}

TEST(ReplayWindow, RecordsEachNonceOnce) {
  ReplayWindow window;
  EXPECT_FALSE(window.contains(nonce(1)));
  EXPECT_TRUE(window.record(nonce(1), 10.0));
  EXPECT_TRUE(window.contains(nonce(1)));
  EXPECT_FALSE(window.record(nonce(1), 20.0));
  // The same counter under another prefix is another nonce.
  EXPECT_TRUE(window.record(nonce(1, 8), 10.0));
  EXPECT_EQ(window.size(), 2u);
}

TEST(ReplayWindow, ForgetsExactlyTheNoncesSentBeforeTheCutoffInAnyArrivalOrder) {
  ReplayWindow window;
  // Sending times arrive out of order, as from several devices' clocks or late frames.
  const double sent[] = {50, 10, 40, 10, 70, 30, 60, 20, 45};
  for (uint64_t i = 0; i < std::size(sent); ++i) ASSERT_TRUE(window.record(nonce(i), sent[i]));

  EXPECT_EQ(window.forgetBefore(10.0), std::nullopt);  // nothing is older than the cutoff
  EXPECT_EQ(window.forgetBefore(45.0), 40.0);          // the newest of those forgotten
  for (uint64_t i = 0; i < std::size(sent); ++i)
    EXPECT_EQ(window.contains(nonce(i)), sent[i] >= 45.0) << "sent at " << sent[i];
  EXPECT_EQ(window.size(), 4u);
  // A forgotten nonce can be recorded again; the caller's time check keeps it out.
  EXPECT_TRUE(window.record(nonce(1), 80.0));
  EXPECT_EQ(window.forgetBefore(1000.0), 80.0);
  EXPECT_EQ(window.size(), 0u);
}

TEST(ReplayWindow, AFloodInsideTheWindowIsForgottenWhenItAges) {
  ReplayWindow window;
  for (uint64_t i = 0; i < 100000; ++i) ASSERT_TRUE(window.record(nonce(i), 1000.0 + i * 1e-4));
  EXPECT_EQ(window.forgetBefore(1000.0 + 5.0), 1000.0 + 49999 * 1e-4);
  EXPECT_EQ(window.size(), 50000u);
  EXPECT_TRUE(window.contains(nonce(50000)));
  EXPECT_FALSE(window.contains(nonce(49999)));
  EXPECT_TRUE(window.forgetBefore(2000.0).has_value());
  EXPECT_EQ(window.size(), 0u);
}

}  // namespace
}  // namespace quorell
