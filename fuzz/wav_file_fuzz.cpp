// Feeds arbitrary bytes to the simulator's WAV reader and its identity-file decoder.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "device/device_identity.hpp"
#include "device/wav_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto result = quorell::device::parseWav(quorell::ByteView(data, size));
  if (result.audio) {
    // Samples come from whole frames of the file, so there can never be more than bytes.
    if (result.audio->samples.size() > size || !(result.audio->sampleRate > 0)) __builtin_trap();
  } else if (result.error == quorell::device::WavError::unreadable) {
    __builtin_trap();  // only files can be unreadable, never bytes in memory
  }
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto identity = quorell::device::decodeIdentity(text)) {
    const auto again = quorell::device::decodeIdentity(quorell::device::encodeIdentity(*identity));
    if (!again || again->deviceID != identity->deviceID || again->keys != identity->keys ||
        again->macID != identity->macID) {
      __builtin_trap();
    }
  }
  return 0;
}
