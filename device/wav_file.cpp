/*
 * Walks the chunks of a RIFF/WAVE file held in memory and turns its first data chunk into mono
 * floats. The fmt chunk is checked and remembered on the way, so it has to come before the data;
 * sampleAt relies on those checks and tests nothing itself. Other chunks are stepped over by their
 * size. A failure carries an error and sometimes a detail, while success sets only the audio and
 * leaves the error at its default, so callers must look at the audio first.
 */
#include "device/wav_file.hpp"

#include <cstring>

#include "platform/base/atomic_file.hpp"

namespace quorell::device {

namespace {

constexpr size_t kMaxWavBytes = size_t{1} << 30;
constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
constexpr uint16_t kFormatExtensible = 0xFFFE;

// Built from single bytes, so p needs no alignment and the host's byte order does not matter.
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

WavResult failure(WavError error, std::string detail = {}) {
  WavResult result;
  result.error = error;
  result.detail = std::move(detail);
  return result;
}

struct Format {
  uint16_t tag = 0;
  uint16_t channels = 0;
  uint32_t rate = 0;
  uint16_t bits = 0;
};

// One sample of `bits` at p as a float in -1..1.
float sampleAt(const uint8_t* p, const Format& f) {
  if (f.tag == kFormatFloat) {
    if (f.bits == 32) {
      float v;
      uint32_t raw = le32(p);
      std::memcpy(&v, &raw, 4);
      return v;
    }
    uint64_t raw = static_cast<uint64_t>(le32(p)) | (static_cast<uint64_t>(le32(p + 4)) << 32);
    double v;
    std::memcpy(&v, &raw, 8);
    return static_cast<float>(v);
  }
  switch (f.bits) {
    case 8:
      // 8-bit samples are unsigned with silence at 128, so 0 becomes -1 and 255 becomes 127/128.
      return (static_cast<int>(p[0]) - 128) / 128.0f;
    case 16:
      return static_cast<int16_t>(le16(p)) / 32768.0f;
    case 24: {
      int32_t v = static_cast<int32_t>(p[0] | (p[1] << 8) | (p[2] << 16));
      // Extends the sign from bit 23: bytes FF FF FF read as 16777215, and subtracting 16777216
      // gives -1.
      if (v & 0x800000) v -= 0x1000000;
      return static_cast<float>(v / 8388608.0);
    }
    // Only 32-bit PCM gets here, since parseWav refuses the sizes not listed.
    default:
      return static_cast<float>(static_cast<int32_t>(le32(p)) / 2147483648.0);
  }
}

}  // namespace

std::string describe(WavError error) {
  switch (error) {
    case WavError::unreadable:
      return "Не удалось прочитать файл WAV.";
    case WavError::notWav:
      return "Это не файл WAV: нет заголовка RIFF/WAVE.";
    case WavError::noFormat:
      return "В файле WAV нет описания формата (блок fmt).";
    case WavError::unsupported:
      return "Этот формат WAV не поддерживается.";
    case WavError::noData:
      return "В файле WAV нет звука (блок data).";
    case WavError::truncated:
      return "Файл WAV обрезан.";
  }
  return "Файл WAV не читается.";
}

WavResult parseWav(ByteView file) {
  if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 ||
      std::memcmp(file.data() + 8, "WAVE", 4) != 0) {
    return failure(WavError::notWav);
  }
  std::optional<Format> format;
  size_t at = 12;
  while (at + 8 <= file.size()) {
    const uint8_t* chunk = file.data() + at;
    uint32_t size = le32(chunk + 4);
    size_t bodyAt = at + 8;
    bool isData = std::memcmp(chunk, "data", 4) == 0;
    // The loop condition keeps bodyAt within the file, so this subtraction cannot wrap; adding
    // size to bodyAt could where size_t has 32 bits.
    if (size > file.size() - bodyAt) {
      return failure(WavError::truncated, std::string(reinterpret_cast<const char*>(chunk), 4));
    }
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (size < 16) return failure(WavError::noFormat, "fmt < 16");
      const uint8_t* p = file.data() + bodyAt;
      // Bytes 8 to 13, the byte rate and block size, are skipped; the frame size is worked out
      // from channels and bits instead.
      Format f{le16(p), le16(p + 2), le32(p + 4), le16(p + 14)};
      if (f.tag == kFormatExtensible) {
        // The real encoding is the first two bytes of the sub-format GUID.
        if (size < 40) return failure(WavError::unsupported, "WAVE_FORMAT_EXTENSIBLE без GUID");
        f.tag = le16(p + 24);
      }
      bool pcmOk =
          f.tag == kFormatPcm && (f.bits == 8 || f.bits == 16 || f.bits == 24 || f.bits == 32);
      bool floatOk = f.tag == kFormatFloat && (f.bits == 32 || f.bits == 64);
      if (!pcmOk && !floatOk) {
        return failure(WavError::unsupported,
                       "код " + std::to_string(f.tag) + ", " + std::to_string(f.bits) + " бит");
      }
      if (f.channels < 1 || f.channels > 8) {
        return failure(WavError::unsupported, std::to_string(f.channels) + " каналов");
      }
      if (f.rate < 1000 || f.rate > 768000) {
        return failure(WavError::unsupported, std::to_string(f.rate) + " Гц");
      }
      format = f;
    } else if (isData) {
      if (!format) return failure(WavError::noFormat);
      const Format& f = *format;
      // The fmt checks make this at least 1, so the division below never meets zero. Stereo 16-bit
      // has 4-byte frames, and 10 bytes of data give 2 of them.
      size_t frameBytes = size_t{f.channels} * (f.bits / 8);
      size_t frames = size / frameBytes;  // a partial last frame is ignored
      WavAudio audio;
      audio.sampleRate = f.rate;
      audio.samples.resize(frames);
      const uint8_t* p = file.data() + bodyAt;
      for (size_t i = 0; i < frames; ++i) {
        float sum = 0;
        for (uint16_t c = 0; c < f.channels; ++c) sum += sampleAt(p + c * (f.bits / 8), f);
        audio.samples[i] = sum / f.channels;
        p += frameBytes;
      }
      WavResult result;
      result.audio = std::move(audio);
      return result;
    }
    // A 5-byte chunk at 12 has its body at 20, and the next chunk starts at 26.
    at = bodyAt + size + (size & 1);  // chunks are padded to even sizes
  }
  // One to seven leftover bytes cannot hold a chunk header. A missing final pad byte puts this
  // position one past the end, which does not count as truncation.
  if (at < file.size()) return failure(WavError::truncated, "заголовок блока");
  return failure(format ? WavError::noData : WavError::noFormat);
}

WavResult readWavFile(const std::filesystem::path& path) {
  auto content = readWholeFile(path, kMaxWavBytes);
  if (!content) return failure(WavError::unreadable, path.string());
  return parseWav(ByteView(reinterpret_cast<const uint8_t*>(content->data()), content->size()));
}

}  // namespace quorell::device
