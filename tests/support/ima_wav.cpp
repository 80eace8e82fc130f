// IMA ADPCM WAV reading and writing for the codec tests that compare against sox.
#include "support/ima_wav.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace quorell::testing {

namespace {

// Reads two bytes, low byte first, without a bounds check, so the caller must know that `at + 1`
// lies inside the view.
uint16_t le16(ByteView b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
uint32_t le32(ByteView b, size_t at) {
  // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more shifted by
  // 24 would run into the sign bit.
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
         uint32_t{b[at + 3]} << 24;
}
void put16(Bytes& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(Bytes& out, uint32_t v) {
  put16(out, static_cast<uint16_t>(v));
  put16(out, static_cast<uint16_t>(v >> 16));
}
void putTag(Bytes& out, std::string_view tag) {
  for (char c : tag) out.push_back(static_cast<uint8_t>(c));
}

}  // namespace

TempDir::TempDir() {
  // mkdtemp overwrites the six X characters in place, so it needs a writable string, which
  // afterwards holds the real name.
  std::string pattern = (std::filesystem::temp_directory_path() / "quorell-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

bool runCommand(const std::string& command) { return std::system(command.c_str()) == 0; }

Bytes readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::filesystem::path& path, ByteView bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::vector<int16_t> readRawSamples(const std::filesystem::path& path) {
  const Bytes raw = readFile(path);
  // An odd last byte is dropped: 5 bytes give 2 samples.
  std::vector<int16_t> samples(raw.size() / 2);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(le16(raw, 2 * i));
  return samples;
}

std::optional<ImaWav> parseImaWav(ByteView file) {
  if (file.size() < 12 || toString(file.first(4)) != "RIFF" ||
      toString(file.subspan(8, 4)) != "WAVE") {
    return std::nullopt;
  }
  ImaWav wav;
  bool haveFormat = false;
  size_t at = 12;
  while (at + 8 <= file.size()) {
    const std::string tag = toString(file.subspan(at, 4));
    const size_t size = le32(file, at + 4);
    const size_t body = at + 8;
    // A chunk claiming more bytes than the file has fails the whole parse, which also keeps the
    // reads below inside the file.
    if (body + size > file.size()) return std::nullopt;
    if (tag == "fmt ") {
      // 20 bytes are needed because samplesPerBlock, the last field read, sits at offsets 18 and
      // 19.
      if (size < 20 || le16(file, body) != 0x11 || le16(file, body + 2) != 1) return std::nullopt;
      wav.sampleRate = le32(file, body + 4);
      wav.blockAlign = le16(file, body + 12);
      wav.samplesPerBlock = le16(file, body + 18);
      haveFormat = true;
    } else if (tag == "data") {
      // The block size comes from fmt, so data ahead of it is refused. The minimum of 4 covers the
      // block header and keeps the loop below advancing.
      if (!haveFormat || wav.blockAlign < 4) return std::nullopt;
      // Only whole blocks are kept: 600 bytes at a blockAlign of 256 give two blocks and leave out
      // the last 88 bytes.
      for (size_t off = 0; off + wav.blockAlign <= size; off += wav.blockAlign) {
        const auto block = file.subspan(body + off, wav.blockAlign);
        wav.blocks.emplace_back(block.begin(), block.end());
      }
      return wav;
    }
    // Chunks start on even offsets, so a body of 5 bytes at 20 puts the next chunk at 26.
    at = body + size + (size & 1);
  }
  return std::nullopt;
}

Bytes buildImaWav(const ImaWav& wav, uint32_t totalSamples) {
  const auto dataSize = static_cast<uint32_t>(wav.blocks.size() * wav.blockAlign);
  Bytes out;
  putTag(out, "RIFF");
  // The RIFF size leaves out its own tag and size field. Two blocks of 256 bytes give 52 + 512 =
  // 564 here, in a file of 572 bytes.
  put32(out, 4 + (8 + 20) + (8 + 4) + (8 + dataSize));
  putTag(out, "WAVE");
  putTag(out, "fmt ");
  put32(out, 20);
  put16(out, 0x11);
  put16(out, 1);
  put32(out, wav.sampleRate);
  // Average bytes per second, rounded down: 16000 * 256 / 505 gives 8110. samplesPerBlock must not
  // be zero.
  put32(out, wav.sampleRate * wav.blockAlign / wav.samplesPerBlock);
  put16(out, wav.blockAlign);
  put16(out, 4);
  put16(out, 2);
  put16(out, wav.samplesPerBlock);
  putTag(out, "fact");
  put32(out, 4);
  put32(out, totalSamples);
  putTag(out, "data");
  put32(out, dataSize);
  for (const auto& block : wav.blocks) append(out, block);
  return out;
}

Bytes linkBlockFromWav(ByteView wavBlock, uint16_t count) {
  // The reserved byte at offset 3 gives way to a two-byte count, so a 256-byte WAV block becomes
  // 257 bytes.
  Bytes out{wavBlock[0], wavBlock[1], wavBlock[2]};
  put16(out, count);
  append(out, wavBlock.subspan(4));
  return out;
}

Bytes wavBlockFromLink(ByteView linkBlock, uint16_t blockAlign) {
  Bytes out{linkBlock[0], linkBlock[1], linkBlock[2], 0};
  append(out, linkBlock.subspan(5));
  // The count is not carried over, so the caller must remember where the real codes end. A
  // 105-byte link block shrinks to 104 bytes and is then padded with zeros.
  out.resize(blockAlign, 0);
  return out;
}

}  // namespace quorell::testing
