// The level meter's bars: one per level, left to right, fainter further left.
#pragma once

#include <vector>

namespace quorell {

struct WaveformBar {
  double x = 0;
  double width = 0;
  double height = 0;   // centred vertically in the meter
  double opacity = 0;  // of the tint
  bool operator==(const WaveformBar&) const = default;
};

class WaveformLayout {
 public:
  static constexpr double kSpacing = 3;
  static constexpr double kMinWidth = 1;
  static constexpr double kMinHeight = 3;

  // Bars for `levels` (0 to 1) in a meter `width` × `height`.
  static std::vector<WaveformBar> bars(const std::vector<float>& levels, double width,
                                       double height);
};

}  // namespace quorell
