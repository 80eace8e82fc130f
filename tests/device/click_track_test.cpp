// The latency probe's click track: where the clicks sit, and that the seal times it logs are
// those of the frames a real session sends with the clicks in them.
#include "device/click_track.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "link/payloads.hpp"
#include "platform/doubles/manual_clock.hpp"
#include "security/secure_channel.hpp"

namespace quorell::device {
namespace {

// Checks the audio made by ClickTrack and the seal times it logs. The first tests compare sample
// positions with the track's own constants at several rates. The session test wraps a
// virtual-clock pacing with stamping(), streams the track through a real DeviceSession into
// RecordingLink, then opens the recorded frames as the computer would and compares the click times
// found there with track.seals(). The last test drives the stamped pacing by hand, so the log text
// can be compared exactly. Time moves only when a sleepUntil hook advances the clock.
struct Shape {
  size_t clicks;
  double rate;
  size_t frame;
};

class ClickTrackShape : public ::testing::TestWithParam<Shape> {};

TEST_P(ClickTrackShape, ClicksAreFullScaleBurstsAtTheirStartsAndNothingElseSounds) {
  const Shape shape = GetParam();
  ClickTrack track(shape.clicks, shape.rate, shape.frame);
  const auto lead = static_cast<size_t>(std::llround(ClickTrack::kLeadSeconds * shape.rate));
  const auto spacing = static_cast<size_t>(std::llround(ClickTrack::kSpacingSeconds * shape.rate));
  const auto click = static_cast<size_t>(std::llround(ClickTrack::kClickSeconds * shape.rate));
  ASSERT_EQ(track.clickStarts().size(), shape.clicks);
  for (size_t k = 0; k < shape.clicks; ++k) EXPECT_EQ(track.clickStarts()[k], lead + k * spacing);
  // The last click starts clicks - 1 spacings after the lead: with 20 clicks at 16 kHz that is
  // 16000 + 19 * 16208 = 323952, and the tail is counted from there. With zero clicks the unsigned
  // subtraction would wrap, so that case has its own test.
  EXPECT_EQ(track.samples().size(),
            lead + (shape.clicks - 1) * spacing +
                static_cast<size_t>(std::llround(ClickTrack::kTailSeconds * shape.rate)));
  size_t loud = 0;
  for (size_t i = 0; i < track.samples().size(); ++i) {
    const float sample = track.samples()[i];
    if (sample == 0.0f) continue;
    ++loud;
    ASSERT_EQ(sample, ClickTrack::kClickLevel) << "at " << i;
    // Keeps the unsigned i - lead below from wrapping for a sound inside the lead.
    ASSERT_GE(i, lead);
    EXPECT_LT((i - lead) % spacing, click) << "sound outside a click at " << i;
  }
  // The loop only limits where sound may be; the total also catches a burst that is missing or too
  // short.
  EXPECT_EQ(loud, shape.clicks * click);
}

INSTANTIATE_TEST_SUITE_P(Rates, ClickTrackShape,
                         ::testing::Values(Shape{1, 16000, 320}, Shape{20, 16000, 320},
                                           Shape{3, 48000, 960}, Shape{5, 8000, 7}));

TEST(ClickTrack, NoClicksIsNoSound) {
  ClickTrack track(0, 16000, 320);
  EXPECT_TRUE(track.samples().empty());
  EXPECT_TRUE(track.clickStarts().empty());
}

// A link that keeps what the session sends and the uptime at which it sent it.
class RecordingLink final : public ReceiverLink {
 public:
  explicit RecordingLink(const Clock& clock) : clock_(clock) {}
  LinkKind kind() const override { return LinkKind::tcp; }
  bool send(const std::vector<Frame>& frames) override {
    for (const Frame& frame : frames) sent.push_back({clock_.uptimeNanoseconds(), frame});
    return true;
  }
  // The session gets no acknowledgement from this link, so the test looks only at what was sent
  // and ignores the result of stream().
  std::vector<Frame> receive(std::chrono::milliseconds) override { return {}; }
  const std::optional<std::string>& error() const override { return error_; }

  std::vector<std::pair<uint64_t, Frame>> sent;

 private:
  const Clock& clock_;
  std::optional<std::string> error_;
};

TEST(ClickTrack, LogsTheSealTimeOfEachFrameThatCarriesAClickAndWhereInItTheClickStarts) {
  ManualClock clock(1'765'000'000.0, 12'345'678'901);
  RecordingLink link(clock);
  DeviceIdentity identity{Uuid::random(), "Часы", LinkKeys{{1, 2, 3}, {4, 5, 6}}, {}, {}};
  Pacing pacing;
  pacing.clock = &clock;
  pacing.sleepUntil = [&clock](uint64_t until) {
    const uint64_t now = clock.uptimeNanoseconds();
    if (until > now) clock.advance(static_cast<double>(until - now) / 1e9);
  };
  ClickTrack track(4, 16000, DeviceSession::kFrameSamples);
  std::ostringstream out, err;
  DeviceSession session(link, identity, track.stamping(pacing), out, err);
  std::vector<int16_t> pcm;
  for (float sample : track.samples()) pcm.push_back(static_cast<int16_t>(sample * 32767));
  session.stream(pcm, {});

  // The receiver's view: open every frame and find where the clicks are.
  SecureChannel computer(identity.deviceID, *identity.keys, true);
  std::vector<ClickSeal> heard;
  // Kept outside the frame loop, so a burst that runs over a frame boundary is still heard as one
  // click. A new entry is made only on the change from quiet to loud.
  bool inClick = false;
  for (const auto& [sentAt, frame] : link.sent) {
    auto inner = computer.open(frame, laneByte(LinkKind::tcp), clock.now());
    ASSERT_TRUE(inner);
    auto samples = decodeAudioPayload(inner->payload);
    ASSERT_TRUE(samples);
    for (size_t i = 0; i < samples->size(); ++i) {
      const bool loud = (*samples)[i] > 16000;
      if (loud && !inClick) heard.push_back({sentAt, static_cast<double>(i) / 16000});
      inClick = loud;
    }
  }
  ASSERT_EQ(heard.size(), 4u);
  EXPECT_EQ(track.seals(), heard);
  // 1.013 s spacing moves each click 208 samples further into its frame.
  EXPECT_DOUBLE_EQ(track.seals()[1].offsetSeconds, 208.0 / 16000);
  // 1.013 s at 16 kHz is 16208 samples: 50 frames of 320 and 208 over. Two spacings leave 416
  // over, which is one more frame and 96 samples.
  EXPECT_DOUBLE_EQ(track.seals()[2].offsetSeconds, 96.0 / 16000);
}

TEST(ClickTrack, LogLinesCarryNanosecondSealTimesAndOffsets) {
  ManualClock clock(1'765'000'000.0, 7'000'000'005);
  Pacing pacing;
  pacing.clock = &clock;
  std::vector<uint64_t> waitedFor;
  pacing.sleepUntil = [&](uint64_t until) {
    waitedFor.push_back(until);
    clock.advance(0.02);
  };
  ClickTrack track(2, 1000, 100);  // clicks start at samples 1000 and 2013
  Pacing stamped = track.stamping(pacing);
  // The deadlines are just frame numbers, since the hook above records them and moves the clock 20
  // ms whatever they are. The uptime after wait n is therefore 7.000000005 s + n * 0.02 s, and 25
  // waits go past frame 20, which holds the second click 13 samples in.
  for (uint64_t frame = 0; frame < 25; ++frame) stamped.sleepUntil(frame);
  EXPECT_EQ(waitedFor.size(), 25u) << "every wait must reach the session's own pacing";
  // Frame 10 was sealed after the 11th wait, frame 20 after the 21st.
  EXPECT_EQ(track.log(), "7.220000005 0.0000000\n7.420000005 0.0130000\n");
}

}  // namespace
}  // namespace quorell::device
