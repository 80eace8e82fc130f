/*
 * Pins the waveform's geometry: levels, a width and a height go in, and one bar per level comes
 * out, left to right.
 */
#include "ui/waveform_layout.hpp"

#include <gtest/gtest.h>

namespace quorell {
namespace {

TEST(WaveformLayout, OneLevelFillsTheWidthAtTheFaintestOpacity) {
  const auto bars = WaveformLayout::bars({0.5f}, 272, 30);
  ASSERT_EQ(bars.size(), 1u);
  // The height is the level's share of the full height: 0.5 * 30 = 15.
  EXPECT_EQ(bars[0], (WaveformBar{0, 272, 15, 0.35}));
}

TEST(WaveformLayout, ThirtyLevelsShareTheWidthWithGapsAndBrightenToTheRight) {
  std::vector<float> levels(30, 0.0f);
  levels[29] = 1.0f;
  levels[10] = 0.5f;
  const auto bars = WaveformLayout::bars(levels, 272, 30);
  ASSERT_EQ(bars.size(), 30u);
  // 29 gaps of 3 take 87 of the 272, leaving 185 / 30, about 6.17, for each bar.
  const double width = (272.0 - 29 * 3) / 30;
  for (size_t i = 0; i < bars.size(); ++i) {
    EXPECT_DOUBLE_EQ(bars[i].width, width);
    EXPECT_DOUBLE_EQ(bars[i].x, i * (width + 3));
    EXPECT_DOUBLE_EQ(bars[i].opacity, 0.35 + 0.65 * i / 30.0);
  }
  EXPECT_DOUBLE_EQ(bars[0].height, 3);  // silence still shows a stub
  EXPECT_DOUBLE_EQ(bars[10].height, 15);
  EXPECT_DOUBLE_EQ(bars[29].height, 30);
  EXPECT_NEAR(bars[29].opacity, 0.98, 0.005);
  EXPECT_NEAR(bars[29].x + bars[29].width, 272, 1e-9);
}

TEST(WaveformLayout, BarsNeverGetThinnerThanOnePoint) {
  // The gaps alone need 87 of the 40 available, so the computed width is negative and the lower
  // limit of 1 takes over.
  const auto bars = WaveformLayout::bars(std::vector<float>(30, 0.2f), 40, 30);
  ASSERT_EQ(bars.size(), 30u);
  for (const auto& bar : bars) EXPECT_DOUBLE_EQ(bar.width, 1);
  EXPECT_TRUE(WaveformLayout::bars({}, 272, 30).empty());
}

}  // namespace
}  // namespace quorell
