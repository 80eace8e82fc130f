// The colours that tell dictation profiles apart, by position in the list.
#pragma once

#include <cstdint>

namespace quorell {

// sRGB components 0 to 1, opaque.
struct Rgb {
  double red = 0;
  double green = 0;
  double blue = 0;
  bool operator==(const Rgb&) const = default;
};

class ProfilePalette {
 public:
  static constexpr int kCount = 7;
  // The colour of the profile at `index` (any index; negative ones wrap too).
  static Rgb color(int64_t index);
};

}  // namespace quorell
