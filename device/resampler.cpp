/*
 * Three independent helpers convert float audio to another sample rate, generate a sine and pack
 * floats into 16-bit integers. None keeps state between calls, so a stream resampled in blocks
 * starts again at position zero in every block.
 */
#include "device/resampler.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quorell::device {

std::vector<float> resampleLinear(std::span<const float> input, double fromRate, double toRate) {
  // Written as !(x > 0) so that a NaN rate is refused along with zero and negative ones.
  if (input.empty() || !(fromRate > 0) || !(toRate > 0)) return {};
  auto count =
      static_cast<size_t>(std::floor(static_cast<double>(input.size()) * toRate / fromRate));
  std::vector<float> out(count);
  const double step = fromRate / toRate;
  const size_t last = input.size() - 1;
  for (size_t j = 0; j < count; ++j) {
    double position = static_cast<double>(j) * step;
    auto i = static_cast<size_t>(position);
    // Upsampling runs past the last pair: two samples from 8000 to 16000 give positions 0, 0.5, 1
    // and 1.5, and the final two repeat the last sample instead of reading beyond the input.
    if (i >= last) {
      out[j] = input[last];
      continue;
    }
    auto fraction = static_cast<float>(position - static_cast<double>(i));
    out[j] = input[i] + (input[i + 1] - input[i]) * fraction;
  }
  return out;
}

std::vector<float> sineTone(double frequency, double rate, size_t count, float amplitude) {
  std::vector<float> out(count);
  for (size_t i = 0; i < count; ++i) {
    out[i] = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * frequency *
                                                     static_cast<double>(i) / rate));
  }
  return out;
}

std::vector<int16_t> toPcm16(std::span<const float> samples) {
  std::vector<int16_t> out(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    float v = std::clamp(samples[i], -1.0f, 1.0f);
    out[i] = static_cast<int16_t>(std::lround(v * 32767.0f));
  }
  return out;
}

}  // namespace quorell::device
