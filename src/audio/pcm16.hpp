// 16-bit PCM, as devices send their voice, in the float samples the audio path works in.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace quorell {

// `out` becomes the samples scaled to full scale ±1 (−32768 is exactly −1).
void pcm16ToFloat(std::span<const int16_t> samples, std::vector<float>& out);

}  // namespace quorell
