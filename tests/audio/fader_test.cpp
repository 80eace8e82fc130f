// The per-sample gain ramp: step size for a node's rate, landing on the target, staying there.
#include "audio/fader.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quorell {
namespace {

TEST(Fader, RampsTowardTheTargetOneStepPerSample) {
  struct Case {
    float start, step, target;
    std::vector<float> gains;
  };
  const Case cases[] = {
      {0.0f, 0.25f, 1.0f, {0.25f, 0.5f, 0.75f, 1.0f, 1.0f, 1.0f}},
      {0.6f, 0.25f, 0.0f, {0.35f, 0.1f, 0.0f, 0.0f}},
      // The last step lands exactly on the target instead of passing it.
      {0.9f, 0.25f, 1.0f, {1.0f, 1.0f}},
      {0.1f, 0.25f, 0.0f, {0.0f, 0.0f}},
      {1.0f, 0.25f, 1.0f, {1.0f}},
      {0.0f, 0.25f, 0.0f, {0.0f}},
  };
  for (const Case& c : cases) {
    Fader fader(c.start, c.step);
    for (size_t i = 0; i < c.gains.size(); ++i) {
      EXPECT_FLOAT_EQ(fader.moveToward(c.target), c.gains[i])
          << "from " << c.start << " toward " << c.target << ", sample " << i;
    }
    EXPECT_EQ(fader.gain(), c.target);
  }
}

TEST(Fader, AFullSwingTakesSixtyMilliseconds) {
  EXPECT_FLOAT_EQ(Fader::stepFor(16000), 1.0f / 960.0f);
  EXPECT_FLOAT_EQ(Fader::stepFor(48000), 1.0f / 2880.0f);
  EXPECT_FLOAT_EQ(Fader::stepFor(44100), 1.0f / 2646.0f);

  Fader fader(0.0f, Fader::stepFor(16000));
  int samples = 0;
  while (fader.gain() != 1.0f && samples < 10000) {
    fader.moveToward(1.0f);
    ++samples;
  }
  // Float rounding may cost one extra sample, never more.
  EXPECT_GE(samples, 960);
  EXPECT_LE(samples, 961);
}

}  // namespace
}  // namespace quorell
