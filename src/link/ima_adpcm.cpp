// Decoder for the one IMA ADPCM block an audio payload may carry.
#include "link/ima_adpcm.hpp"

#include <algorithm>

namespace quorell {

const int16_t kImaStepTable[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

const int8_t kImaIndexTable[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

namespace {

constexpr size_t kBlockHeaderSize = 5;
constexpr int kMaxStepIndex = 88;

}  // namespace

void imaAdpcmApply(int code, int& predictor, int& index) {
  // The index must already be within 0 to 88, since the table is read before anything is clamped.
  const int step = kImaStepTable[index];
  // Each shift truncates on its own, so folding them into one multiplication would change the
  // rounding. With index 0 the step is 7, and code 7 gives 0 + 7 + 3 + 1 = 11; code 15 gives -11.
  // Both move the index to 8.
  int diff = step >> 3;
  if (code & 4) diff += step;
  if (code & 2) diff += step >> 1;
  if (code & 1) diff += step >> 2;
  if (code & 8) diff = -diff;
  predictor = std::clamp(predictor + diff, -32768, 32767);
  index = std::clamp(index + kImaIndexTable[code], 0, kMaxStepIndex);
}

std::vector<int16_t> decodeImaAdpcmBlock(ByteView block) {
  if (block.size() < kBlockHeaderSize) return {};
  // The cast restores the sign: bytes FF FF become -1, not 65535.
  int predictor = static_cast<int16_t>(uint16_t{block[0]} | uint16_t{block[1]} << 8);
  // An out-of-range index, say 200, becomes 88, which keeps the first table read in bounds.
  int index = std::min<int>(block[2], kMaxStepIndex);
  const size_t count = size_t{block[3]} | size_t{block[4]} << 8;

  const size_t codeBytes = block.size() - kBlockHeaderSize;
  std::vector<int16_t> out;
  // The claimed count alone can't force a large allocation: 65535 with 10 code bytes reserves 21.
  out.reserve(std::max<size_t>(1, std::min(count, 2 * codeBytes + 1)));
  // The header's predictor is itself the first sample, returned even when the count is 0.
  out.push_back(static_cast<int16_t>(predictor));

  for (size_t nibble = 0; out.size() < count && nibble < 2 * codeBytes; ++nibble) {
    const uint8_t byte = block[kBlockHeaderSize + nibble / 2];
    // The low nibble comes first: 0x21 yields code 1, then 2.
    const int code = (nibble % 2 == 0) ? (byte & 0x0F) : (byte >> 4);
    imaAdpcmApply(code, predictor, index);
    out.push_back(static_cast<int16_t>(predictor));
  }
  return out;
}

}  // namespace quorell
