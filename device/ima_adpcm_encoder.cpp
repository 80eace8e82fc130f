// The standard IMA ADPCM nibble encoder, tracking the decoder's reconstruction exactly.
#include "device/ima_adpcm_encoder.hpp"

#include <algorithm>

#include "link/ima_adpcm.hpp"

namespace quorell::device {

namespace {

constexpr int kMaxStepIndex = 88;

}  // namespace

Bytes encodeImaAdpcmBlock(std::span<const int16_t> samples, ImaAdpcmState& state) {
  if (samples.empty()) return {};
  samples = samples.first(std::min(samples.size(), kMaxImaBlockSamples));
  const size_t codes = samples.size() - 1;
  int index = std::min<int>(state.index, kMaxStepIndex);

  Bytes block;
  block.reserve(5 + (codes + 1) / 2);
  const auto first = static_cast<uint16_t>(samples[0]);
  const auto count = static_cast<uint16_t>(samples.size());
  block.push_back(static_cast<uint8_t>(first));
  block.push_back(static_cast<uint8_t>(first >> 8));
  block.push_back(static_cast<uint8_t>(index));
  block.push_back(static_cast<uint8_t>(count));
  block.push_back(static_cast<uint8_t>(count >> 8));

  int predictor = samples[0];
  for (size_t i = 0; i < codes; ++i) {
    const int step = kImaStepTable[index];
    int delta = samples[i + 1] - predictor;
    int code = 0;
    if (delta < 0) {
      code = 8;
      delta = -delta;
    }
    // Quantise |delta| against step, step/2, step/4 the way the decoder will rebuild it.
    int part = step;
    if (delta >= part) {
      code |= 4;
      delta -= part;
    }
    part >>= 1;
    if (delta >= part) {
      code |= 2;
      delta -= part;
    }
    part >>= 1;
    if (delta >= part) code |= 1;

    // Follow the decoder so that rounding errors do not accumulate.
    imaAdpcmApply(code, predictor, index);

    if (i % 2 == 0) {
      block.push_back(static_cast<uint8_t>(code));
    } else {
      block.back() |= static_cast<uint8_t>(code << 4);
    }
  }
  state.index = static_cast<uint8_t>(index);
  return block;
}

}  // namespace quorell::device
