// Sample-rate conversion and test tones for the simulator's voice stream.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace quorell::device {

// Linear interpolation between neighbouring input samples, without an anti-alias filter
// (content above the target's Nyquist folds back; speech and test tones are unaffected).
// The output holds floor(count * toRate / fromRate) samples.
std::vector<float> resampleLinear(std::span<const float> input, double fromRate, double toRate);

// `count` samples of a sine of `frequency` Hz at `rate`, peak `amplitude` (0 to 1).
std::vector<float> sineTone(double frequency, double rate, size_t count, float amplitude = 0.5f);

// Float samples to signed 16-bit, scaled by 32767 and clamped.
std::vector<int16_t> toPcm16(std::span<const float> samples);

}  // namespace quorell::device
