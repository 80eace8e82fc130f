/*
 * Maps a list position to one of kCount fixed colours, starting over after the last.
 */
#include "ui/profile_palette.hpp"

namespace quorell {

Rgb ProfilePalette::color(int64_t index) {
  static constexpr Rgb kColors[kCount] = {
      {0.96, 0.55, 0.36}, {0.40, 0.86, 0.58}, {0.42, 0.64, 1.00}, {0.78, 0.56, 1.00},
      {1.00, 0.45, 0.62}, {0.98, 0.82, 0.30}, {0.36, 0.84, 0.88},
  };
  // In C++ the remainder keeps the sign of the index: -1 % 7 is -1, adding 7 gives 6, the last
  // colour. The outer remainder brings 7 + 3 = 10 back to 3.
  const int64_t wrapped = ((index % kCount) + kCount) % kCount;
  return kColors[wrapped];
}

}  // namespace quorell
