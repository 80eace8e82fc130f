/*
 * Lays out level meter bars of equal width with fixed gaps, computed afresh from the levels on
 * each call.
 */
#include "ui/waveform_layout.hpp"

#include <algorithm>

namespace quorell {

std::vector<WaveformBar> WaveformLayout::bars(const std::vector<float>& levels, double width,
                                              double height) {
  std::vector<WaveformBar> result;
  const size_t n = levels.size();
  if (n == 0) return result;
  const double count = static_cast<double>(n);
  // Ten levels in a width of 100 leave 73 after nine gaps, so 7.3 each.
  const double barWidth = std::max(kMinWidth, (width - (count - 1) * kSpacing) / count);
  result.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    WaveformBar bar;
    bar.x = static_cast<double>(i) * (barWidth + kSpacing);
    bar.width = barWidth;
    bar.height = std::max(kMinHeight, height * static_cast<double>(levels[i]));
    // Four levels give 0.35, 0.5125, 0.675 and 0.8375; 1 is never reached.
    bar.opacity = 0.35 + 0.65 * static_cast<double>(i) / count;
    result.push_back(bar);
  }
  return result;
}

}  // namespace quorell
