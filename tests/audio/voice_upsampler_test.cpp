// The 16 → 48 kHz voice step and its limiter: steady voice and speech-band tones come out as an
// ideal resampler would give them, images above 8 kHz are gone, full-scale clicks and tones
// never leave [-1, 1], and the output does not depend on how the sound server slices it.
#include "audio/voice_upsampler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace quorell {
namespace {

constexpr double kIn = 16000;
constexpr double kOut = 48000;

// Upsamples `input` in pieces of `block` output samples (0: one call for everything).
std::vector<float> upsample(const std::vector<float>& input, size_t block = 0) {
  VoiceUpsampler upsampler(kIn);
  std::vector<float> out(input.size() * VoiceUpsampler::kFactor);
  size_t next = 0;
  const auto pull = [&](float* in, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) in[i] = next < input.size() ? input[next++] : 0.0f;
  };
  const size_t step = block == 0 ? out.size() : block;
  for (size_t done = 0; done < out.size(); done += step) {
    upsampler.render(out.data() + done, static_cast<uint32_t>(std::min(step, out.size() - done)),
                     pull);
  }
  EXPECT_EQ(next, input.size());
  return out;
}

std::vector<float> tone(double hz, double amplitude, double rate, size_t count) {
  std::vector<float> samples(count);
  for (size_t i = 0; i < count; ++i) {
    samples[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * i / rate));
  }
  return samples;
}

// The amplitude of the `hz` component in samples[from, end) (Goertzel).
double amplitudeAt(const std::vector<float>& samples, size_t from, double hz, double rate) {
  const double w = 2 * std::numbers::pi * hz / rate;
  double s1 = 0, s2 = 0;
  for (size_t i = from; i < samples.size(); ++i) {
    const double s0 = samples[i] + 2 * std::cos(w) * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double power = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
  return 2 * std::sqrt(std::max(0.0, power)) / static_cast<double>(samples.size() - from);
}

std::pair<float, float> extremes(const std::vector<float>& samples) {
  const auto [low, high] = std::minmax_element(samples.begin(), samples.end());
  return {*low, *high};
}

TEST(VoiceUpsampler, SteadyVoiceComesOutUnchangedAfterTheFilterDelay) {
  const std::vector<float> out = upsample(std::vector<float>(800, 0.5f));
  for (size_t i = 2 * VoiceUpsampler::kFactor * VoiceUpsampler::kTapsPerPhase; i < out.size();
       ++i) {
    ASSERT_NEAR(out[i], 0.5f, 1e-4) << "sample " << i;
  }
}

TEST(VoiceUpsampler, SpeechBandTonesMatchTheIdealResamplerAndLeaveNoImages) {
  struct Case {
    double hz;
    double amplitude;
    double minGain;  // of the tone at the output
  };
  for (const Case c : {Case{300, 0.5, 0.99}, Case{1000, 0.5, 0.99}, Case{3400, 0.8, 0.99},
                       Case{6000, 0.5, 0.95}}) {
    const std::vector<float> out = upsample(tone(c.hz, c.amplitude, kIn, 4800));
    const size_t settled = 1000;
    const double gain = amplitudeAt(out, settled, c.hz, kOut) / c.amplitude;
    EXPECT_GT(gain, c.minGain) << c.hz << " Hz";
    EXPECT_LT(gain, 1.01) << c.hz << " Hz";
    // Zero stuffing leaves copies of the tone around 16 kHz and 32 kHz; the low-pass removes
    // them (below -50 dB).
    for (const double image : {kIn - c.hz, kIn + c.hz, 2 * kIn - c.hz}) {
      EXPECT_LT(amplitudeAt(out, settled, image, kOut), c.amplitude * 0.00316)
          << c.hz << " Hz, image at " << image << " Hz";
    }
    // Sample by sample, the output is the tone at 48 kHz, shifted by the filter's delay.
    const double delay = VoiceUpsampler::delaySamples();
    double worst = 0;
    for (size_t i = settled; i < out.size(); ++i) {
      const double ideal =
          c.amplitude * std::sin(2 * std::numbers::pi * c.hz * (i - delay) / kOut);
      worst = std::max(worst, std::fabs(out[i] - ideal));
    }
    EXPECT_LT(worst, c.amplitude * (1.0 - c.minGain) + 0.005) << c.hz << " Hz";
  }
}

TEST(VoiceUpsampler, FullScaleClicksAndTonesNeverLeaveFullScale) {
  struct Case {
    const char* name;
    std::vector<float> input;
  };
  std::vector<float> click(1600, 0.0f);
  std::fill(click.begin() + 400, click.begin() + 416, 1.0f);  // a 1 ms full-scale burst
  std::vector<float> steps(1600);
  for (size_t i = 0; i < steps.size(); ++i) steps[i] = (i / 40) % 2 ? 1.0f : -1.0f;
  std::vector<float> impulse(1600, 0.0f);
  impulse[800] = -1.0f;
  for (const Case& c : {Case{"click", click}, Case{"square", steps}, Case{"impulse", impulse},
                        Case{"7 kHz tone", tone(7000, 1.0, kIn, 1600)}}) {
    for (const size_t block : {0, 1, 7, 256}) {
      const std::vector<float> out = upsample(c.input, block);
      const auto [low, high] = extremes(out);
      EXPECT_GE(low, -1.0f) << c.name;
      EXPECT_LE(high, 1.0f) << c.name;
      // Limited, not muted: the loudest sample still reaches close to full scale.
      EXPECT_GT(std::max(-low, high), 0.5f) << c.name;
    }
  }
}

TEST(VoiceUpsampler, OutputDoesNotDependOnHowTheServerSlicesIt) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
  std::vector<float> input(3000);
  for (float& s : input) s = sample(random);
  const std::vector<float> whole = upsample(input);
  for (const size_t block : {1, 2, 3, 5, 160, 1024, 2000}) {
    EXPECT_EQ(upsample(input, block), whole) << "pieces of " << block;
  }
}

TEST(PeakLimiter, QuietSamplesPassAndALoudOneIsBroughtToFullScaleThenReleased) {
  PeakLimiter limiter(kOut);
  std::vector<float> samples = {0.25f, -0.99f, 1.0f, 2.0f, -4.0f, 0.5f};
  limiter.process(samples.data(), samples.size());
  EXPECT_FLOAT_EQ(samples[0], 0.25f);
  EXPECT_FLOAT_EQ(samples[1], -0.99f);
  EXPECT_FLOAT_EQ(samples[2], 1.0f);
  EXPECT_NEAR(samples[3], 1.0f, 1e-6);
  EXPECT_NEAR(samples[4], -1.0f, 1e-6);
  EXPECT_LT(samples[5], 0.5f * 0.3f);  // still held down right after the peak
  // 0.25 s later the gain is back.
  std::vector<float> later(12000, 0.5f);
  limiter.process(later.data(), later.size());
  EXPECT_NEAR(later.back(), 0.5f, 0.5f * 0.01f);
  EXPECT_GT(limiter.gain(), 0.99f);
}

}  // namespace
}  // namespace quorell
