// Rate conversion to the ring's 16 kHz: lengths, pitch and level survive.
#include "device/resampler.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace quorell::device {
namespace {

// Runs tones and short hand-computed inputs through resampleLinear() and toPcm16(). For the tones,
// measure() reduces the output to a peak and a count of upward zero crossings, which stand for
// level and pitch. The other tests compare exact lengths or samples.
struct Measure {
  float peak = 0;
  size_t rising = 0;  // upward zero crossings
};

Measure measure(const std::vector<float>& s) {
  Measure m;
  // Starts at 1 because a crossing needs the sample before it.
  for (size_t i = 1; i < s.size(); ++i) {
    m.peak = std::max(m.peak, std::fabs(s[i]));
    if (s[i - 1] < 0 && s[i] >= 0) ++m.rising;
  }
  return m;
}

TEST(Resampler, KeepsFrequencyAndLevelAcrossRates) {
  struct Case {
    double rate;
    double frequency;
  };
  const Case cases[] = {{48000, 1000}, {44100, 440}, {22050, 3000}, {8000, 300}, {96000, 2500}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    // With one second of input, the crossing count equals the frequency in Hz and the output holds
    // 16000 samples.
    auto input = sineTone(c.frequency, c.rate, static_cast<size_t>(c.rate), 0.6f);  // 1 s
    auto out = resampleLinear(input, c.rate, 16000);
    EXPECT_EQ(out.size(), 16000u);
    Measure m = measure(out);
    EXPECT_NEAR(static_cast<double>(m.rising), c.frequency, 2);
    EXPECT_NEAR(m.peak, 0.6, 0.02);
    EXPECT_LE(m.peak, 0.6f + 1e-6f);  // interpolation never overshoots
  }
}

TEST(Resampler, LengthIsTheTruncatedRatio) {
  std::vector<float> input(1001, 0.25f);
  // 1001 * 16000 / 48000 = 333.67, cut to 333 and not rounded up.
  EXPECT_EQ(resampleLinear(input, 48000, 16000).size(), 333u);
  EXPECT_EQ(resampleLinear(input, 44100, 16000).size(), 363u);  // 1001 * 16000 / 44100 = 363.2
  EXPECT_EQ(resampleLinear(input, 8000, 16000).size(), 2002u);
  EXPECT_TRUE(resampleLinear({}, 48000, 16000).empty());
  EXPECT_TRUE(resampleLinear(input, 0, 16000).empty());
}

TEST(Resampler, UpsamplingInterpolatesBetweenNeighbours) {
  const std::vector<float> input = {0.0f, 1.0f, -1.0f};
  auto out = resampleLinear(input, 8000, 16000);
  // Output i reads input position i / 2: position 0.5 gives 0.5 and 1.5 gives 0. Position 2.5 lies
  // past the last sample, which is held at -1.
  const std::vector<float> expected = {0.0f, 0.5f, 1.0f, 0.0f, -1.0f, -1.0f};
  EXPECT_EQ(out, expected);
  // Same rate is the identity.
  EXPECT_EQ(resampleLinear(input, 16000, 16000), input);
}

TEST(Resampler, Pcm16ScalesAndClamps) {
  const std::vector<float> input = {0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 1.5f, -2.0f};
  // 0.5 * 32767 = 16383.5 rounds away from zero to 16384. The scale is symmetric, so -1 gives
  // -32767 and not -32768.
  const std::vector<int16_t> expected = {0, 16384, -16384, 32767, -32767, 32767, -32767};
  EXPECT_EQ(toPcm16(input), expected);
}

}  // namespace
}  // namespace quorell::device
