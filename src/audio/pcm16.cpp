/*
 * Turns 16-bit samples into floats in the caller's vector, whose old contents are replaced.
 */
#include "audio/pcm16.hpp"

namespace quorell {

void pcm16ToFloat(std::span<const int16_t> samples, std::vector<float>& out) {
  out.resize(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    out[i] = static_cast<float>(samples[i]) * 0.000030517578125f;  // 1 / 32768
  }
}

}  // namespace quorell
