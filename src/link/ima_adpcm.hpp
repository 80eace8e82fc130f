// IMA (DVI) ADPCM: one block of the audio payload's codec 1.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/base/bytes.hpp"

namespace quorell {

// The standard 89-entry step table and 16-entry index table.
extern const int16_t kImaStepTable[89];
extern const int8_t kImaIndexTable[16];

// Applies one 4-bit code to the running predictor and step index, exactly as the decoder
// does; the encoder follows the same path so that its rounding matches.
void imaAdpcmApply(int code, int& predictor, int& index);

// Decodes one block (predictor, index, count, codes). A block under 5 bytes yields nothing.
std::vector<int16_t> decodeImaAdpcmBlock(ByteView block);

}  // namespace quorell
