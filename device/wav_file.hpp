// Reading WAV files into mono float samples for the simulator's voice stream.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/bytes.hpp"

namespace quorell::device {

struct WavAudio {
  double sampleRate = 0;
  // Mono, -1 to 1; stereo (and wider) files are mixed down by averaging their channels.
  std::vector<float> samples;
  bool operator==(const WavAudio&) const = default;
};

enum class WavError {
  unreadable,   // the file cannot be opened or is too large
  notWav,       // no RIFF/WAVE header
  noFormat,     // no "fmt " chunk before the data
  unsupported,  // an encoding, sample size or channel count we do not read
  noData,       // no "data" chunk
  truncated,    // a chunk runs past the end of the file
};

// One Russian sentence for the user.
std::string describe(WavError error);

struct WavResult {
  std::optional<WavAudio> audio;
  WavError error = WavError::notWav;
  // What exactly was not supported or where the file ended, for the message.
  std::string detail;
};

// Integer PCM of 8 (unsigned), 16, 24 and 32 bits, and 32/64-bit float, plain or
// WAVE_FORMAT_EXTENSIBLE, 1 to 8 channels.
WavResult parseWav(ByteView file);
WavResult readWavFile(const std::filesystem::path& path);

}  // namespace quorell::device
