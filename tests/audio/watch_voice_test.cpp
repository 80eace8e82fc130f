// When the watch is the voice: begin, the release after the buffered voice, the 3-second
// silence rule, and what leaves the record untouched.
#include "audio/watch_voice.hpp"

#include <gtest/gtest.h>

namespace quorell {
namespace {

// Doubles of this size are spaced about 2.4e-7 apart, so T plus tenths is rounded.
// EXPECT_DOUBLE_EQ allows four such steps, while times stored as passed compare exactly.
constexpr double T = 1'765'000'000.0;

TEST(WatchVoice, StartsOff) {
  const WatchVoice voice;
  EXPECT_FALSE(voice.isOn);
  EXPECT_EQ(voice.lastHeard, WatchVoice::kDistantPast);
  EXPECT_FALSE(voice.releaseAt);
}

TEST(WatchVoice, SendReleasesAfterTheBufferedVoiceAndHalfASecond) {
  WatchVoice voice;
  voice.begin(T - 2);
  voice.scheduleRelease(T, 0.8);
  ASSERT_TRUE(voice.releaseAt);
  // 0.8 s of buffered voice plus a fixed 0.5 s gives 1.3 s after the send.
  EXPECT_DOUBLE_EQ(*voice.releaseAt, T + 1.3);

  // A second send before the release does not move it.
  voice.scheduleRelease(T + 0.5, 1.5);
  EXPECT_DOUBLE_EQ(*voice.releaseAt, T + 1.3);

  voice.update(true, T + 1.2);
  EXPECT_TRUE(voice.isOn);
  // The release time itself already counts as due; 0.1 s earlier the voice was still on.
  voice.update(true, T + 1.3);
  EXPECT_FALSE(voice.isOn);
  EXPECT_FALSE(voice.releaseAt);
}

TEST(WatchVoice, BeginCancelsAPendingRelease) {
  WatchVoice voice;
  voice.begin(T);
  voice.scheduleRelease(T, 0.2);
  voice.begin(T + 0.1);
  EXPECT_TRUE(voice.isOn);
  EXPECT_FALSE(voice.releaseAt);
  EXPECT_EQ(voice.lastHeard, T + 0.1);
  // The cancelled release stood at T + 0.7, so one left behind would end the voice here.
  voice.update(true, T + 5);
  EXPECT_TRUE(voice.isOn);
}

TEST(WatchVoice, ReleaseIsIgnoredWhileOff) {
  WatchVoice voice;
  voice.scheduleRelease(T, 0.8);
  EXPECT_EQ(voice, WatchVoice{});
}

TEST(WatchVoice, ASilentLinkEndsItAfterMoreThanThreeSeconds) {
  struct Case {
    double silence;
    bool releasePending;
    bool stillOn;
  };
  // Exactly 3.0 s of silence is still allowed. The pending release is due at T + 10.5, so silence
  // alone ends the third case.
  for (const Case c : {Case{3.0, false, true}, Case{3.1, false, false}, Case{3.1, true, false},
                       Case{2.9, true, true}}) {
    WatchVoice voice;
    voice.begin(T);
    if (c.releasePending) voice.scheduleRelease(T, 10.0);
    voice.update(false, T + c.silence);
    EXPECT_EQ(voice.isOn, c.stillOn) << c.silence << " s, release " << c.releasePending;
    if (!c.stillOn) {
      EXPECT_FALSE(voice.releaseAt);
    }
  }
}

TEST(WatchVoice, AHeardLinkKeepsItOn) {
  WatchVoice voice;
  voice.begin(T);
  for (int second = 1; second <= 10; ++second) voice.update(true, T + second);
  EXPECT_TRUE(voice.isOn);
  EXPECT_EQ(voice.lastHeard, T + 10);
  // Silence counts from the last heard update at T + 10: this is exactly 3 s, the next call 3.2 s.
  voice.update(false, T + 13.0);
  EXPECT_TRUE(voice.isOn);
  voice.update(false, T + 13.2);
  EXPECT_FALSE(voice.isOn);
}

TEST(WatchVoice, UpdateWhileOffChangesNothing) {
  WatchVoice voice;
  // Even a heard link must not move lastHeard while the voice is off.
  voice.update(true, T);
  EXPECT_EQ(voice, WatchVoice{});
}

TEST(WatchVoice, ClearGoesBackToTheStart) {
  WatchVoice voice;
  voice.begin(T);
  voice.scheduleRelease(T, 1);
  voice.clear();
  EXPECT_EQ(voice, WatchVoice{});
}

}  // namespace
}  // namespace quorell
