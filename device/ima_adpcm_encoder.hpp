// IMA (DVI) ADPCM encoder for the device side: turns 16-bit samples into codec-1 blocks.
#pragma once

#include <cstdint>
#include <span>

#include "platform/base/bytes.hpp"

namespace quorell::device {

// Carried from one block to the next of the same stream so the step size keeps adapting;
// a fresh state starts at the smallest step.
struct ImaAdpcmState {
  uint8_t index = 0;  // 0 to 88
  bool operator==(const ImaAdpcmState&) const = default;
};

// The most samples one block can announce in its 16-bit count field.
constexpr size_t kMaxImaBlockSamples = 65535;

// Encodes up to kMaxImaBlockSamples samples (extra samples are not encoded; split longer
// input into several blocks) as one block, little-endian throughout:
//   offset 0, 2 bytes: the first sample, signed; it is also the block's first output sample
//   offset 2, 1 byte:  the step index the block starts with (state.index on entry)
//   offset 3, 2 bytes: the number of samples the block holds, unsigned
//   offset 5:          one 4-bit code per further sample, two per byte, low nibble first;
//                      an odd count of codes leaves the last high nibble 0
// `state.index` is left at the index reached after the last code. An empty input gives an
// empty block, which decodes to no samples. Prefix the codec byte 1 to make an audio payload.
Bytes encodeImaAdpcmBlock(std::span<const int16_t> samples, ImaAdpcmState& state);

}  // namespace quorell::device
