// IMA ADPCM WAV files made and read by sox, as an independent reference for our codec blocks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/bytes.hpp"

namespace quorell::testing {

// A fresh directory under the system temp dir, removed when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Runs a shell command; true when it exited with status 0.
bool runCommand(const std::string& command);
Bytes readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, ByteView bytes);
// Signed 16-bit little-endian samples of a raw file.
std::vector<int16_t> readRawSamples(const std::filesystem::path& path);

// A mono IMA ADPCM WAV: the blocks as stored (4-byte header, then codes).
struct ImaWav {
  uint32_t sampleRate = 0;
  uint16_t blockAlign = 0;
  uint16_t samplesPerBlock = 0;
  std::vector<Bytes> blocks;
};

// nullopt unless the file is a mono IMA ADPCM (format 0x11) WAV with fmt and data chunks.
std::optional<ImaWav> parseImaWav(ByteView file);
// A WAV file holding the given blocks; each must be exactly blockAlign bytes.
Bytes buildImaWav(const ImaWav& wav, uint32_t totalSamples);

// A WAV block (predictor, index, reserved, codes) in the link's layout with the given count.
Bytes linkBlockFromWav(ByteView wavBlock, uint16_t count);
// A link block (predictor, index, count, codes) as a WAV block, codes padded to `blockAlign`.
Bytes wavBlockFromLink(ByteView linkBlock, uint16_t blockAlign);

}  // namespace quorell::testing
