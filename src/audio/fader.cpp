// Per-sample gain ramp; touched only by its own node's render callback.
#include "audio/fader.hpp"

#include <algorithm>

namespace quorell {

float Fader::stepFor(double sampleRate) {
  return static_cast<float>(1.0 / (sampleRate * kFadeSeconds));
}

float Fader::moveToward(float target) {
  if (target > gain_) {
    gain_ = std::min(gain_ + step_, target);
  } else {
    // Landing exactly on the target keeps rounding from leaving a tiny residue.
    gain_ = target <= gain_ - step_ ? gain_ - step_ : target;
  }
  return gain_;
}

}  // namespace quorell
