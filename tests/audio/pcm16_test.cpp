/*
 * Checks that 16-bit samples are divided by 32768, so -32768 gives exactly -1.0 and 32767 stays
 * just below 1.0, and that empty input empties the output.
 */
#include "audio/pcm16.hpp"

#include <gtest/gtest.h>

namespace quorell {
namespace {

TEST(Pcm16, SamplesScaleToFullScaleOne) {
  const std::vector<int16_t> samples{0, 16384, -16384, 32767, -32768, 1};
  std::vector<float> out{9.0f};  // whatever it held before is replaced
  pcm16ToFloat(samples, out);
  const std::vector<float> expected{0.0f, 0.5f, -0.5f, 32767.0f / 32768.0f, -1.0f,
                                    1.0f / 32768.0f};
  EXPECT_EQ(out, expected);
  pcm16ToFloat({}, out);
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace quorell
