// The device's IMA ADPCM encoder: block layout, step index carried over, and round trips
// through our decoder and through sox.
#include "device/ima_adpcm_encoder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "link/ima_adpcm.hpp"
#include "link/payloads.hpp"
#include "support/ima_wav.hpp"

namespace quorell::device {
namespace {

std::vector<int16_t> sine(size_t count, double frequency, double amplitude, double rate = 16000) {
  std::vector<int16_t> out(count);
  for (size_t i = 0; i < count; ++i) {
    out[i] = static_cast<int16_t>(
        std::lround(amplitude * 32767.0 * std::sin(2 * std::numbers::pi * frequency * i / rate)));
  }
  return out;
}

// Encodes in blocks of `perBlock` samples with one state, as a device streams.
std::vector<Bytes> encodeStream(const std::vector<int16_t>& samples, size_t perBlock,
                                ImaAdpcmState& state) {
  std::vector<Bytes> blocks;
  for (size_t at = 0; at < samples.size(); at += perBlock) {
    const size_t n = std::min(perBlock, samples.size() - at);
    blocks.push_back(encodeImaAdpcmBlock(std::span(samples).subspan(at, n), state));
  }
  return blocks;
}

std::vector<int16_t> decodeStream(const std::vector<Bytes>& blocks) {
  std::vector<int16_t> out;
  for (const auto& b : blocks) {
    const auto samples = decodeImaAdpcmBlock(b);
    out.insert(out.end(), samples.begin(), samples.end());
  }
  return out;
}

double snrDecibels(const std::vector<int16_t>& reference, const std::vector<int16_t>& actual) {
  double signal = 0;
  double noise = 0;
  for (size_t i = 0; i < reference.size(); ++i) {
    signal += double(reference[i]) * reference[i];
    const double e = double(actual[i]) - reference[i];
    noise += e * e;
  }
  return 10 * std::log10(signal / std::max(noise, 1.0));
}

TEST(ImaAdpcmEncoder, BlockLayoutCarriesFirstSampleIndexAndCount) {
  ImaAdpcmState state{17};
  const std::vector<int16_t> samples = {-2, 100, -300, 50};
  const Bytes b = encodeImaAdpcmBlock(samples, state);
  ASSERT_EQ(b.size(), 5u + 2u);  // three codes take two bytes
  EXPECT_EQ(b[0], 0xFE);
  EXPECT_EQ(b[1], 0xFF);
  EXPECT_EQ(b[2], 17);
  EXPECT_EQ(b[3], 4);
  EXPECT_EQ(b[4], 0);
  EXPECT_EQ(b[6] >> 4, 0) << "the unused last high nibble is 0";
  EXPECT_EQ(decodeImaAdpcmBlock(b).size(), 4u);
  EXPECT_EQ(decodeImaAdpcmBlock(b)[0], -2);
}

TEST(ImaAdpcmEncoder, EmptyAndSingleSampleInput) {
  ImaAdpcmState state{30};
  EXPECT_TRUE(encodeImaAdpcmBlock({}, state).empty());
  EXPECT_EQ(state.index, 30);
  const std::vector<int16_t> one = {-32768};
  const Bytes b = encodeImaAdpcmBlock(one, state);
  EXPECT_EQ(b, (Bytes{0x00, 0x80, 30, 1, 0}));
  EXPECT_EQ(state.index, 30);
  EXPECT_EQ(decodeImaAdpcmBlock(b), one);
}

TEST(ImaAdpcmEncoder, LongInputIsCutToWhatTheCountCanSay) {
  ImaAdpcmState state;
  const auto samples = sine(70000, 300, 0.3);
  const Bytes b = encodeImaAdpcmBlock(samples, state);
  EXPECT_EQ(b[3] | b[4] << 8, 65535);
  EXPECT_EQ(b.size(), 5u + 65534u / 2);
  EXPECT_EQ(decodeImaAdpcmBlock(b).size(), 65535u);
}

TEST(ImaAdpcmEncoder, StepIndexCarriesFromBlockToBlock) {
  ImaAdpcmState state;
  const auto samples = sine(4 * 505, 440, 0.6);
  std::vector<Bytes> blocks;
  std::vector<uint8_t> indexAfter;
  for (size_t at = 0; at < samples.size(); at += 505) {
    blocks.push_back(encodeImaAdpcmBlock(std::span(samples).subspan(at, 505), state));
    indexAfter.push_back(state.index);
  }
  EXPECT_EQ(blocks[0][2], 0) << "a fresh stream starts at the smallest step";
  // A loud sine drives the index up within the first block.
  EXPECT_GT(indexAfter[0], 20);
  for (size_t i = 1; i < blocks.size(); ++i) {
    EXPECT_EQ(blocks[i][2], indexAfter[i - 1]) << "block " << i;
  }
}

TEST(ImaAdpcmEncoder, RoundTripOfSinesIsClose) {
  struct Case {
    double frequency;
    double amplitude;
    double minSnr;
  };
  for (const Case c :
       {Case{440, 0.5, 25}, Case{1000, 0.9, 20}, Case{200, 0.05, 20}, Case{3000, 0.3, 15}}) {
    ImaAdpcmState state;
    const auto samples = sine(16000, c.frequency, c.amplitude);
    const auto decoded = decodeStream(encodeStream(samples, 505, state));
    ASSERT_EQ(decoded.size(), samples.size());
    EXPECT_GT(snrDecibels(samples, decoded), c.minSnr) << c.frequency << " Hz at " << c.amplitude;
    // Every block restarts exactly on its first sample.
    for (size_t at = 0; at < samples.size(); at += 505) EXPECT_EQ(decoded[at], samples[at]);
  }
}

TEST(ImaAdpcmEncoder, FullScaleJumpsReachTheRailsQuickly) {
  std::vector<int16_t> samples;
  for (int i = 0; i < 2000; ++i) samples.push_back((i / 40) % 2 ? 32767 : -32768);
  ImaAdpcmState state;
  const auto decoded = decodeStream(encodeStream(samples, 1001, state));
  ASSERT_EQ(decoded.size(), samples.size());
  // The step grows about twofold per sample, so a jump across the whole range settles within
  // a dozen samples. Then the output stays on the rail, give or take the eighth of a step that
  // code 0 always adds (it bounces off the lower rail while the step is still large).
  const int tolerance = kImaStepTable[88] / 8 + 1;
  for (size_t i = 0; i < samples.size(); ++i) {
    if (i % 40 >= 12) {
      EXPECT_NEAR(decoded[i], samples[i], tolerance) << "sample " << i;
    }
  }
  EXPECT_LE(state.index, 88);
}

TEST(ImaAdpcmEncoder, AudioPayloadCarriesTheBlock) {
  ImaAdpcmState state;
  const auto samples = sine(2 * 257, 500, 0.4);
  const auto first = std::span(samples).first(257);
  const auto second = std::span(samples).last(257);
  encodeImaAdpcmBlock(first, state);  // a stream under way has its step adapted already
  Bytes payload{0x01};
  append(payload, encodeImaAdpcmBlock(second, state));
  const auto decoded = decodeAudioPayload(payload);
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->size(), second.size());
  EXPECT_GT(snrDecibels({second.begin(), second.end()}, *decoded), 20);
}

// sox reads our blocks as a standard IMA ADPCM WAV and must hear what our decoder hears.
TEST(ImaAdpcmEncoder, SoxDecodesOurBlocksLikeOurDecoder) {
  constexpr uint16_t kPerBlock = 505;
  constexpr uint16_t kBlockAlign = 4 + (kPerBlock - 1) / 2;
  ImaAdpcmState state;
  std::vector<int16_t> samples = sine(8 * kPerBlock, 700, 0.7);
  const auto noise = sine(8 * kPerBlock, 5300, 0.2);
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<int16_t>(samples[i] + noise[i]);
  const auto blocks = encodeStream(samples, kPerBlock, state);

  quorell::testing::ImaWav wav{16000, kBlockAlign, kPerBlock, {}};
  for (const auto& b : blocks)
    wav.blocks.push_back(quorell::testing::wavBlockFromLink(b, kBlockAlign));
  quorell::testing::TempDir dir;
  quorell::testing::writeFile(
      dir.path() / "ours.wav",
      quorell::testing::buildImaWav(wav, static_cast<uint32_t>(samples.size())));
  ASSERT_TRUE(quorell::testing::runCommand("sox -D '" + (dir.path() / "ours.wav").string() +
                                           "' -t raw -e signed-integer -b 16 '" +
                                           (dir.path() / "sox.raw").string() + "'"));
  const auto bySox = quorell::testing::readRawSamples(dir.path() / "sox.raw");
  const auto byUs = decodeStream(blocks);
  ASSERT_EQ(bySox.size(), samples.size());
  EXPECT_EQ(bySox, byUs);
  EXPECT_GT(snrDecibels(samples, bySox), 20);
}

}  // namespace
}  // namespace quorell::device
