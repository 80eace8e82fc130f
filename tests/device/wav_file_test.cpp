// WAV reading: every sample encoding we accept, channel mixing, and clear refusals of broken files.
#include "device/wav_file.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "support/ima_wav.hpp"

namespace quorell::device {
namespace {

// Builds WAV files byte by byte, parses them with parseWav() and checks the samples, the rate or
// the reason for refusal. putSample() encodes the audio data and makeWav() wraps the chunks around
// it, both steered by the same WavSpec, so header and data agree. Broken inputs are mostly made by
// cutting a good file at a known distance from its end. The last two tests go through
// readWavFile(), one with a missing path and one with files written by sox.
void put16(Bytes& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
// Lowest byte first, the order RIFF uses for its numbers.
void put32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Copies exactly four characters, so a shorter name needs its padding space, as in "fmt ".
void putTag(Bytes& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

// The tests fill this by position, so the field order matters. Tag 1 is integer PCM, 3 is floating
// point and 0x11 is IMA ADPCM.
struct WavSpec {
  uint16_t tag = 1;
  uint16_t channels = 1;
  uint32_t rate = 16000;
  uint16_t bits = 16;
  bool extensible = false;
};

// A WAV file around `data`, optionally with an odd-sized chunk before "fmt " to check padding.
Bytes makeWav(const WavSpec& spec, const Bytes& data, bool oddChunkFirst = false) {
  // Collected apart from the RIFF header because that header states the size of everything after
  // it, "WAVE" included.
  Bytes body;
  body.reserve(80 + data.size());  // also keeps gcc 12's -O3 overflow false alarm quiet
  putTag(body, "WAVE");
  if (oddChunkFirst) {
    putTag(body, "LIST");
    // The stated size leaves out the pad byte. A reader that skips 3 bytes instead of 4 would look
    // for "fmt " one byte too early.
    put32(body, 3);
    body.insert(body.end(), {'a', 'b', 'c', 0});  // 3 bytes and a pad byte
  }
  putTag(body, "fmt ");
  // The extensible form adds a 2-byte extension size and 22 bytes of extension to the basic 16,
  // which makes 40.
  put32(body, spec.extensible ? 40 : 16);
  put16(body, spec.extensible ? 0xFFFE : spec.tag);
  put16(body, spec.channels);
  put32(body, spec.rate);
  // Bytes per second, then bytes per frame: 24-bit stereo at 48000 Hz gives 288000 and 6.
  put32(body, spec.rate * spec.channels * (spec.bits / 8));
  put16(body, static_cast<uint16_t>(spec.channels * (spec.bits / 8)));
  put16(body, spec.bits);
  if (spec.extensible) {
    // The 22 bytes are the valid bits (2), the speaker mask (4) and the sub-format GUID (16).
    put16(body, 22);
    put16(body, spec.bits);
    // Mask 3 is front left plus front right; 4 is front centre.
    put32(body, spec.channels == 2 ? 3 : 4);
    put16(body, spec.tag);  // sub-format GUID starts with the format code
    body.insert(body.end(), {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38,
                             0x9B, 0x71});
  }
  putTag(body, "data");
  put32(body, static_cast<uint32_t>(data.size()));
  append(body, data);
  Bytes file = {'R', 'I', 'F', 'F'};
  put32(file, static_cast<uint32_t>(body.size()));
  append(file, body);
  return file;
}

// Encodes one value in -1..1 in the given WAV sample format.
void putSample(Bytes& out, const WavSpec& spec, double v) {
  // memcpy takes the bit pattern of the float; a cast to an integer would convert the value
  // instead.
  if (spec.tag == 3 && spec.bits == 32) {
    float f = static_cast<float>(v);
    uint32_t raw;
    std::memcpy(&raw, &f, 4);
    put32(out, raw);
  } else if (spec.tag == 3) {
    // Any other width with tag 3 is written as a 64-bit double, low half first.
    uint64_t raw;
    std::memcpy(&raw, &v, 8);
    put32(out, static_cast<uint32_t>(raw));
    put32(out, static_cast<uint32_t>(raw >> 32));
  } else if (spec.bits == 8) {
    // 8-bit WAV samples are unsigned with silence at 128: 0.5 becomes 64 + 128 = 192 and -1
    // becomes 1.
    out.push_back(static_cast<uint8_t>(std::lround(v * 127) + 128));
  } else if (spec.bits == 16) {
    put16(out, static_cast<uint16_t>(static_cast<int16_t>(std::lround(v * 32767))));
  } else if (spec.bits == 24) {
    auto s = static_cast<int32_t>(std::lround(v * 8388607));
    // Writes the low three bytes. For values in range the sign survives as the top bit of the
    // third byte.
    for (int i = 0; i < 3; ++i) out.push_back(static_cast<uint8_t>(s >> (8 * i)));
  } else {
    put32(out, static_cast<uint32_t>(static_cast<int32_t>(std::lround(v * 2147483647.0))));
  }
}

TEST(WavFile, ReadsEveryEncodingAndMixesChannels) {
  struct Case {
    const char* name;
    WavSpec spec;
    double tolerance;
  };
  // The tolerance follows the encoding: an 8-bit step is about 1/127, so 1/120 allows one step,
  // while the 24-bit and wider formats must come within a millionth.
  const Case cases[] = {
      {"pcm8 mono", {1, 1, 8000, 8, false}, 1.0 / 120},
      {"pcm16 mono", {1, 1, 16000, 16, false}, 1e-4},
      {"pcm16 stereo", {1, 2, 44100, 16, false}, 1e-4},
      {"pcm24 stereo", {1, 2, 48000, 24, false}, 1e-6},
      {"pcm32 mono", {1, 1, 96000, 32, false}, 1e-6},
      {"float32 stereo", {3, 2, 48000, 32, false}, 1e-6},
      {"float64 mono", {3, 1, 22050, 64, false}, 1e-6},
      {"extensible pcm24", {1, 2, 48000, 24, true}, 1e-6},
      {"extensible float32", {3, 1, 32000, 32, true}, 1e-6},
  };
  // Left and right differ so that a mix-down shows as their mean.
  const double left[] = {0.5, -0.25, 0.0, 0.75, -1.0};
  // The first frame mixes to (0.5 + 0.1) / 2 = 0.3 and the second to 0, values that neither
  // channel holds there.
  const double right[] = {0.1, 0.25, -0.5, 0.25, -0.5};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The odd-sized chunk must not change the result for any encoding.
    for (bool odd : {false, true}) {
      Bytes data;
      for (size_t i = 0; i < 5; ++i) {
        putSample(data, c.spec, left[i]);
        if (c.spec.channels == 2) putSample(data, c.spec, right[i]);
      }
      WavResult result = parseWav(makeWav(c.spec, data, odd));
      // Has to be an ASSERT, since the lines below dereference the audio.
      ASSERT_TRUE(result.audio) << describe(result.error) << " " << result.detail;
      EXPECT_EQ(result.audio->sampleRate, c.spec.rate);
      ASSERT_EQ(result.audio->samples.size(), 5u);
      for (size_t i = 0; i < 5; ++i) {
        double expected = c.spec.channels == 2 ? (left[i] + right[i]) / 2 : left[i];
        EXPECT_NEAR(result.audio->samples[i], expected, c.tolerance) << i;
      }
    }
  }
}

TEST(WavFile, IgnoresAPartialLastFrame) {
  WavSpec spec{1, 2, 16000, 16, false};
  Bytes data;
  // Three samples are 6 bytes and a stereo frame takes 4, so one frame is whole and 2 bytes are
  // left over.
  for (int i = 0; i < 3; ++i) putSample(data, spec, 0.5);
  auto result = parseWav(makeWav(spec, data));  // one stereo frame and half of another
  ASSERT_TRUE(result.audio);
  EXPECT_EQ(result.audio->samples.size(), 1u);
}

TEST(WavFile, RefusesBrokenFilesWithTheReason) {
  WavSpec pcm16{1, 1, 16000, 16, false};
  // 64 bytes in all: 12 for RIFF and WAVE, 24 for the format chunk, 8 for the data header and 20
  // of data. The cuts below count back from this end.
  Bytes good = makeWav(pcm16, Bytes(20, 0));
  Bytes noData = good;
  // Leaves 36 bytes, ending exactly where the format chunk ends, so no chunk is cut and the data
  // is simply absent.
  noData.resize(good.size() - 28);  // drop the data chunk (8 header bytes + 20 data bytes)
  Bytes truncated = good;
  // The data chunk still claims 20 bytes but only 15 remain.
  truncated.resize(good.size() - 5);
  Bytes cutHeader = good;
  // Leaves 40 bytes: the "data" tag is there, its size is not.
  cutHeader.resize(good.size() - 24);  // four bytes into the data chunk's header
  Bytes dataFirst;
  putTag(dataFirst, "RIFF");
  put32(dataFirst, 16);
  putTag(dataFirst, "WAVE");
  putTag(dataFirst, "data");
  put32(dataFirst, 0);
  Bytes aviHeader;
  putTag(aviHeader, "RIFF");
  put32(aviHeader, 4);
  putTag(aviHeader, "AVI ");
  struct Case {
    const char* name;
    Bytes file;
    WavError error;
  };
  // The unsupported rows have complete chunks, so only their format fields can be the cause of the
  // refusal.
  const Case cases[] = {
      {"empty", {}, WavError::notWav},
      {"text", toBytes("hello, this is not a sound file"), WavError::notWav},
      {"RIFF but not WAVE", aviHeader, WavError::notWav},
      {"IMA ADPCM", makeWav({0x11, 1, 16000, 4, false}, Bytes(8, 0)), WavError::unsupported},
      {"12-bit", makeWav({1, 1, 16000, 12, false}, Bytes(8, 0)), WavError::unsupported},
      {"float16", makeWav({3, 1, 16000, 16, false}, Bytes(8, 0)), WavError::unsupported},
      {"no channels", makeWav({1, 0, 16000, 16, false}, Bytes(8, 0)), WavError::unsupported},
      {"rate 0", makeWav({1, 1, 0, 16, false}, Bytes(8, 0)), WavError::unsupported},
      {"data before fmt", dataFirst, WavError::noFormat},
      {"data chunk cut", truncated, WavError::truncated},
      {"chunk header cut", cutHeader, WavError::truncated},
      {"no data chunk", noData, WavError::noData},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WavResult result = parseWav(c.file);
    EXPECT_FALSE(result.audio);
    EXPECT_EQ(result.error, c.error) << describe(result.error);
    EXPECT_FALSE(describe(result.error).empty());
  }
}

TEST(WavFile, MissingFileIsUnreadable) {
  auto result = readWavFile("/nonexistent/quorell/voice.wav");
  EXPECT_FALSE(result.audio);
  EXPECT_EQ(result.error, WavError::unreadable);
}

// sox writes the files independently of our writer above; a 1 kHz tone must come back as one.
TEST(WavFile, ReadsFilesSoxWrites) {
  testing::TempDir dir;
  struct Case {
    const char* options;
    double rate;
  };
  const Case cases[] = {{"-r 48000 -c 2 -b 24 -e signed-integer", 48000},
                        {"-r 44100 -c 1 -b 16 -e signed-integer", 44100},
                        {"-r 22050 -c 2 -b 32 -e floating-point", 22050},
                        {"-r 8000 -c 1 -b 8 -e unsigned-integer", 8000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    auto path = dir.path() / "tone.wav";
    // Each round writes over the same tone.wav. The path is quoted for the shell, and -n lets sox
    // synthesise the tone without an input file.
    ASSERT_TRUE(testing::runCommand(std::string("sox -n ") + c.options + " '" + path.string() +
                                    "' synth 0.5 sine 1000 vol 0.5"));
    auto result = readWavFile(path);
    ASSERT_TRUE(result.audio) << describe(result.error) << " " << result.detail;
    EXPECT_EQ(result.audio->sampleRate, c.rate);
    // Half a second of frames, whatever the channel count: 22050 at 44100 Hz, 11025 at 22050 Hz.
    EXPECT_EQ(result.audio->samples.size(), static_cast<size_t>(c.rate / 2));
    float peak = 0;
    size_t rising = 0;
    const auto& s = result.audio->samples;
    for (size_t i = 1; i < s.size(); ++i) {
      peak = std::max(peak, std::fabs(s[i]));
      if (s[i - 1] < 0 && s[i] >= 0) ++rising;
    }
    EXPECT_NEAR(peak, 0.5, 0.03);
    EXPECT_NEAR(static_cast<double>(rising), 500, 2);  // 1 kHz for 0.5 s
  }
}

}  // namespace
}  // namespace quorell::device
