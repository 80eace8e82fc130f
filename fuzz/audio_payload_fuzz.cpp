// Feeds arbitrary audio payloads (PCM and IMA ADPCM blocks) to the payload decoder.
#include <cstddef>
#include <cstdint>

#include "link/payloads.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const quorell::ByteView payload(data, size);
  const auto samples = quorell::decodeAudioPayload(payload);
  // Only the two codecs decode, and each yields what its layout allows and no more.
  if (size == 0 || data[0] > 1) {
    if (samples) __builtin_trap();
    return 0;
  }
  if (!samples) __builtin_trap();
  if (data[0] == 0) {
    if (samples->size() != (size - 1) / 2) __builtin_trap();
  } else if (size - 1 < 5) {
    if (!samples->empty()) __builtin_trap();
  } else {
    const size_t count = size_t{data[4]} | size_t{data[5]} << 8;
    const size_t limit = 2 * (size - 6) + 1;
    const size_t expected = count == 0 ? 1 : (count < limit ? count : limit);
    if (samples->size() != expected) __builtin_trap();
  }
  return 0;
}
