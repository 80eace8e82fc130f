/*
 * Checks the wire format, a type byte, a four-byte big-endian length and the payload, and the
 * decoder that rebuilds frames from reads of any size. push() returns the frames completed so far
 * and holds an unfinished rest, whose size buffered() reports. Bad input has two outcomes: an
 * unknown type costs one frame, an excessive length empties the decoder. recycle() takes finished
 * frames back so that later pushes can reuse their payload storage, and the last tests compare
 * addresses and capacities to see that happen.
 */
#include "link/frame.hpp"

#include <gtest/gtest.h>

#include <set>

namespace quorell {
namespace {

// Takes a raw type code and any length, so tests can announce frames that a Frame could not
// properly express. For example, header(2, 262145) gives 2, 0, 4, 0, 1.
Bytes header(uint8_t type, uint32_t length) {
  return {type, static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16),
          static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) append(out, p);
  return out;
}

TEST(Frame, EncodesCommandWithBigEndianLength) {
  EXPECT_EQ(encoded(Frame{FrameType::command, {0x01}}), (Bytes{3, 0, 0, 0, 1, 1}));
}

// 0 and 12 sit just outside the range, 1 and 11 are its ends.
TEST(Frame, TypeCodesOutsideOneToElevenAreNotTypes) {
  EXPECT_FALSE(frameTypeFromCode(0));
  EXPECT_FALSE(frameTypeFromCode(12));
  EXPECT_FALSE(frameTypeFromCode(255));
  EXPECT_EQ(frameTypeFromCode(1), FrameType::hello);
  EXPECT_EQ(frameTypeFromCode(11), FrameType::agentReply);
}

// With length 0 the frame is complete at the fifth byte. A decoder waiting for payload would hold
// it until the next read.
TEST(FrameDecoder, EmptyPayloadHeaderIsOneFrame) {
  FrameDecoder decoder;
  auto frames = decoder.push(header(5, 0));
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0], (Frame{FrameType::ping, {}}));
  EXPECT_EQ(decoder.buffered(), 0u);
}

TEST(FrameDecoder, OneByteAtATimeYieldsFrameOnlyAtLastByte) {
  Frame frame{FrameType::audio, {0, 1, 2, 3, 4, 5, 6}};
  Bytes wire = encoded(frame);
  FrameDecoder decoder;
  // Stops one byte short of the end: of 5 + 7 = 12 bytes, the first 11 must yield nothing.
  for (size_t i = 0; i + 1 < wire.size(); ++i) {
    EXPECT_TRUE(decoder.push(ByteView(&wire[i], 1)).empty()) << "byte " << i;
  }
  auto frames = decoder.push(ByteView(&wire.back(), 1));
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0], frame);
}

TEST(FrameDecoder, SeveralFramesInOneReadKeepOrderAndPartialTail) {
  Frame a{FrameType::hello, toBytes("phone")};
  Frame b{FrameType::sealed, Bytes(60, 7)};
  Frame c{FrameType::pair, {6}};
  Frame d{FrameType::command, {1, 2}};
  Bytes dWire = encoded(d);
  // Three bytes of the last frame are its type and half its length, so the decoder has to hold an
  // incomplete header.
  Bytes wire = concat({encoded(a), encoded(b), encoded(c), Bytes(dWire.begin(), dWire.begin() + 3)});
  FrameDecoder decoder;
  auto frames = decoder.push(wire);
  EXPECT_EQ(frames, (std::vector<Frame>{a, b, c}));
  EXPECT_EQ(decoder.buffered(), 3u);
  Bytes rest(dWire.begin() + 3, dWire.end());
  EXPECT_EQ(decoder.push(rest), std::vector<Frame>{d});
}

// The length of an unknown frame is still honoured. If only its header were skipped, the two 9s
// would be read as the start of the next frame and the ack would be lost.
TEST(FrameDecoder, UnknownTypesAreConsumedAndDropped) {
  Frame a{FrameType::ping, {1}};
  Frame b{FrameType::ack, {0, 3}};
  for (uint8_t bad : {uint8_t{0}, uint8_t{12}, uint8_t{200}}) {
    Bytes wire = concat({encoded(a), header(bad, 2), Bytes{9, 9}, encoded(b)});
    FrameDecoder decoder;
    EXPECT_EQ(decoder.push(wire), (std::vector<Frame>{a, b})) << int(bad);
  }
}

// 262145 is one more than the largest length accepted. The frame after it in the same push is
// lost, since its start can no longer be trusted, but the next push starts afresh.
TEST(FrameDecoder, OversizedLengthEmptiesDecoderButKeepsEarlierFrames) {
  Frame a{FrameType::ping, {1}};
  Frame b{FrameType::ack, {0, 3}};
  FrameDecoder decoder;
  auto frames = decoder.push(concat({encoded(a), header(2, 262145), encoded(b)}));
  EXPECT_EQ(frames, std::vector<Frame>{a});
  EXPECT_EQ(decoder.buffered(), 0u);
  EXPECT_EQ(decoder.push(encoded(b)), std::vector<Frame>{b});
}

// The held two bytes must complete the ping before the bad header is judged. With this length,
// header plus payload would wrap to 4 in 32 bits, so a careless size check could take the frame as
// complete.
TEST(FrameDecoder, OversizedLengthAfterHeldBytesAlsoEmpties) {
  FrameDecoder decoder;
  Frame a{FrameType::ping, {1}};
  Bytes wire = encoded(a);
  EXPECT_TRUE(decoder.push(ByteView(wire.data(), 2)).empty());
  auto frames = decoder.push(concat({Bytes(wire.begin() + 2, wire.end()), header(2, 0xFFFFFFFF), Bytes(10, 1)}));
  EXPECT_EQ(frames, std::vector<Frame>{a});
  EXPECT_EQ(decoder.buffered(), 0u);
}

// The whole frame is 262144 + 5 = 262149 bytes, so the first push is one byte short.
TEST(FrameDecoder, MaximumLengthWaitsForWholeFrame) {
  Frame big{FrameType::audio, Bytes(262144, 0x5A)};
  Bytes wire = encoded(big);
  FrameDecoder decoder;
  EXPECT_TRUE(decoder.push(ByteView(wire.data(), 262148)).empty());
  EXPECT_EQ(decoder.buffered(), 262148u);
  auto frames = decoder.push(ByteView(&wire.back(), 1));
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0], big);
}

TEST(FrameDecoder, ArbitrarySplitsGiveTheSameFrames) {
  std::vector<Frame> sent;
  Bytes wire;
  for (int i = 0; i < 50; ++i) {
    // The types run through all eleven codes and the payloads from 0 to under 300 bytes, so that
    // chunk borders fall in headers as well as payloads.
    Frame f{static_cast<FrameType>(1 + i % 11), Bytes(static_cast<size_t>(i * 37 % 300), static_cast<uint8_t>(i))};
    sent.push_back(f);
    append(wire, encoded(f));
  }
  // The largest chunk exceeds the whole stream, which makes that round a single push.
  for (size_t chunk : {1u, 2u, 5u, 7u, 64u, 1000u, 100000u}) {
    FrameDecoder decoder;
    std::vector<Frame> got;
    for (size_t pos = 0; pos < wire.size(); pos += chunk) {
      size_t n = std::min(chunk, wire.size() - pos);
      for (auto& f : decoder.push(ByteView(wire.data() + pos, n))) got.push_back(std::move(f));
    }
    EXPECT_EQ(got, sent) << "chunk " << chunk;
    EXPECT_EQ(decoder.buffered(), 0u);
  }
}

TEST(FrameDecoder, RecycledStorageCarriesTheNextFramesExactly) {
  FrameDecoder decoder;
  // Longer payloads first, so recycled buffers hold stale bytes beyond the next, shorter ones.
  const Frame big{FrameType::sealed, Bytes(600, 0xAA)};
  const Frame huge{FrameType::sealed, Bytes(5000, 0xBB)};  // too large to keep for reuse
  auto first = decoder.push(concat({encoded(big), encoded(big), encoded(huge)}));
  ASSERT_EQ(first, (std::vector<Frame>{big, big, huge}));
  // Addresses are noted before recycling, because the frames are gone afterwards. They are only
  // compared, never read through.
  std::set<const uint8_t*> recycled{first[0].payload.data(), first[1].payload.data()};
  FrameDecoder::recycle(std::move(first));
  EXPECT_TRUE(first.empty());

  const Frame small{FrameType::audio, Bytes{1, 2, 3}};
  const Frame empty{FrameType::ping, {}};
  const Frame tail{FrameType::command, Bytes(700, 0x11)};
  // The last frame arrives split over two pushes.
  const Bytes wire = concat({encoded(small), encoded(empty), encoded(tail)});
  // The cut leaves 605 of the last frame's 705 bytes held over.
  auto second = decoder.push(ByteView(wire.data(), wire.size() - 100));
  ASSERT_EQ(second, (std::vector<Frame>{small, empty}));
  // Either frame may have received a recycled buffer, since which one gets it is not fixed.
  EXPECT_TRUE(recycled.contains(second[0].payload.data()) ||
              recycled.contains(second[1].payload.data()))
      << "no recycled buffer was used";
  auto third = decoder.push(ByteView(wire.data() + wire.size() - 100, 100));
  ASSERT_EQ(third, std::vector<Frame>{tail});
  // A payload never lives in storage that a later push writes into.
  const Bytes before = third[0].payload;
  // The unfinished header makes the decoder hold bytes as well as fill a payload, so both kinds of
  // write are tried against the frame still in use.
  decoder.push(concat({encoded(big), header(2, 50)}));
  EXPECT_EQ(third[0].payload, before);
}

TEST(FrameDecoder, RecycledPayloadsServeReadsOfAnySizeButLargeOnesAreLetGo) {
  FrameDecoder decoder;
  const Frame voice{FrameType::sealed, Bytes(640, 0x5A)};
  const Frame huge{FrameType::sealed, Bytes(100000, 0xBB)};
  const Bytes three = concat({encoded(voice), encoded(voice), encoded(voice)});

  auto first = decoder.push(three);
  std::set<const uint8_t*> owned;
  for (const Frame& frame : first) owned.insert(frame.payload.data());
  FrameDecoder::recycle(std::move(first));
  // A read with fewer frames, then one with as many again: the payloads left over by the short
  // read serve the long one.
  auto one = decoder.push(encoded(voice));
  ASSERT_EQ(one, std::vector<Frame>{voice});
  FrameDecoder::recycle(std::move(one));
  auto again = decoder.push(three);
  ASSERT_EQ(again, (std::vector<Frame>{voice, voice, voice}));
  // All three addresses must be old ones, so the two buffers the single-frame read did not need
  // were kept.
  for (const Frame& frame : again) EXPECT_TRUE(owned.contains(frame.payload.data()));

  // A large payload handed back is freed rather than kept for the small frames that follow.
  FrameDecoder::recycle(std::move(again));
  auto large = decoder.push(concat({encoded(voice), encoded(huge)}));
  ASSERT_EQ(large, (std::vector<Frame>{voice, huge}));
  FrameDecoder::recycle(std::move(large));
  auto after = decoder.push(three);
  ASSERT_EQ(after.size(), 3u);
  // Had the 100000-byte buffer been kept, one of these 640-byte payloads could show its capacity.
  for (const Frame& frame : after) EXPECT_LE(frame.payload.capacity(), 2048u);
}

}  // namespace
}  // namespace quorell
