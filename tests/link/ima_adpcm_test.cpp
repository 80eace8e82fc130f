// The codec-1 block decoder, by hand-worked blocks and against sox's own IMA ADPCM decoding.
#include "link/ima_adpcm.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/ima_wav.hpp"

namespace quorell {
namespace {

Bytes block(int16_t predictor, uint8_t index, uint16_t count, const Bytes& codes) {
  const auto bits = static_cast<uint16_t>(predictor);
  Bytes out{static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8), index,
            static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8)};
  for (uint8_t code : codes) out.push_back(code);
  return out;
}

TEST(ImaAdpcm, TablesAreTheStandardOnes) {
  EXPECT_EQ(kImaStepTable[0], 7);
  EXPECT_EQ(kImaStepTable[8], 16);
  EXPECT_EQ(kImaStepTable[9], 17);
  EXPECT_EQ(kImaStepTable[44], 494);
  EXPECT_EQ(kImaStepTable[87], 29794);
  EXPECT_EQ(kImaStepTable[88], 32767);
  // Each step is about 1.1 times the one before: strictly increasing throughout.
  for (int i = 1; i < 89; ++i) EXPECT_GT(kImaStepTable[i], kImaStepTable[i - 1]) << i;
  const int8_t indexTable[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};
  EXPECT_TRUE(std::equal(indexTable, indexTable + 16, kImaIndexTable));
}

TEST(ImaAdpcm, DecodesHandWorkedBlocks) {
  struct Case {
    const char* name;
    Bytes block;
    std::vector<int16_t> expected;
  };
  const std::vector<Case> cases = {
      {"under 5 bytes", {0xE8, 0x03, 0x00, 0x03}, {}},
      {"empty", {}, {}},
      {"code 0 at index 0 keeps the predictor", block(1000, 0, 3, {0x00}), {1000, 1000, 1000}},
      // Low nibble 7 first: step 7 gives 0+7+3+1 = 11, index 8; then high nibble F: step 16
      // gives -(2+16+8+4) = -30, so 11-30 = -19.
      {"low nibble first", block(0, 0, 3, {0xF7}), {0, 11, -19}},
      {"high nibble first would differ", block(0, 0, 3, {0x7F}), {0, -11, 19}},
      {"count 10 but two code bytes", block(0, 0, 10, {0x11, 0x11}), {0, 1, 2, 3, 4}},
      {"count 0 still yields the first sample", block(-5, 0, 0, {0x77, 0x77}), {-5}},
      {"count 1 yields only the first sample", block(-5, 0, 1, {0x77}), {-5}},
      {"no code bytes", block(123, 10, 50, {}), {123}},
      {"codes after count ignored", block(0, 0, 2, {0x77, 0x77}), {0, 11}},
      {"clamps at the top", block(32767, 88, 3, {0x77}), {32767, 32767, 32767}},
      {"clamps at the bottom", block(-32768, 88, 3, {0xFF}), {-32768, -32768, -32768}},
      // Index 88: step 32767 gives 4095 + 32767 + 16383 + 8191 = 61436 down from 0.
      {"index 88 step", block(0, 88, 2, {0x0F}), {0, -32768}},
      {"index 200 read as 88", block(0, 200, 2, {0x0F}), {0, -32768}},
      // Index 89 would read past the table; it must act as 88: code 1 adds 4095 + 8191.
      {"index 89 read as 88", block(0, 89, 2, {0x01}), {0, 12286}},
      // Index 1 (step 8) adds 1 + 2, falls to 0 and stays there: then 0 + 1 each time.
      {"index floor at 0", block(0, 1, 4, {0x11, 0x01}), {0, 3, 4, 5}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decodeImaAdpcmBlock(c.block), c.expected) << c.name;
  }
}

TEST(ImaAdpcm, BlockWithCodesYieldsAtMostTwicePlusOne) {
  for (size_t codeBytes : {0u, 1u, 7u, 100u}) {
    for (uint16_t count : {uint16_t{0}, uint16_t{1}, uint16_t{2}, uint16_t{15}, uint16_t{65535}}) {
      const auto out = decodeImaAdpcmBlock(block(0, 40, count, Bytes(codeBytes, 0x9A)));
      const size_t expected = std::max<size_t>(1, std::min<size_t>(count, 2 * codeBytes + 1));
      EXPECT_EQ(out.size(), expected) << codeBytes << " bytes, count " << count;
    }
  }
}

// Encodes a signal with sox, decodes each WAV block with our decoder and compares with sox's
// decoding of the same file, sample for sample.
void expectSameAsSox(const std::string& synth) {
  testing::TempDir dir;
  const auto wavPath = dir.path() / "x.wav";
  const auto rawPath = dir.path() / "y.raw";
  ASSERT_TRUE(testing::runCommand("sox -D -n -r 16000 -c 1 -e ima-adpcm '" + wavPath.string() +
                                  "' " + synth))
      << "sox could not encode; it is a test dependency";
  ASSERT_TRUE(testing::runCommand("sox -D '" + wavPath.string() +
                                  "' -t raw -e signed-integer -b 16 '" + rawPath.string() + "'"));
  const auto wav = testing::parseImaWav(testing::readFile(wavPath));
  ASSERT_TRUE(wav);
  const auto reference = testing::readRawSamples(rawPath);
  ASSERT_GT(wav->blocks.size(), 3u);
  ASSERT_EQ(wav->samplesPerBlock, (wav->blockAlign - 4) * 2 + 1);

  std::vector<int16_t> ours;
  for (const auto& wavBlock : wav->blocks) {
    const size_t left = reference.size() - std::min(reference.size(), ours.size());
    if (left == 0) break;
    const auto count = static_cast<uint16_t>(std::min<size_t>(wav->samplesPerBlock, left));
    const auto samples = decodeImaAdpcmBlock(testing::linkBlockFromWav(wavBlock, count));
    ASSERT_EQ(samples.size(), count);
    ours.insert(ours.end(), samples.begin(), samples.end());
  }
  ASSERT_EQ(ours.size(), reference.size());
  size_t mismatches = 0;
  for (size_t i = 0; i < ours.size(); ++i) {
    if (ours[i] != reference[i] && ++mismatches <= 5) {
      ADD_FAILURE() << synth << ": sample " << i << " ours " << ours[i] << " sox " << reference[i];
    }
  }
  EXPECT_EQ(mismatches, 0u) << synth;
  // The signal must actually move, or the comparison proves little.
  EXPECT_GT(*std::max_element(reference.begin(), reference.end()), 8000) << synth;
}

TEST(ImaAdpcm, MatchesSoxOnASweep) { expectSameAsSox("synth 1 sine 100-7000 vol 0.8"); }
TEST(ImaAdpcm, MatchesSoxOnNoise) { expectSameAsSox("synth 0.5 whitenoise"); }
// A full-scale square drives the predictor into its clamps and the index to both ends.
TEST(ImaAdpcm, MatchesSoxOnFullScaleSquare) { expectSameAsSox("synth 0.5 square 50"); }

}  // namespace
}  // namespace quorell
