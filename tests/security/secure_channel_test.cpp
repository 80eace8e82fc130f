// Sealing and opening: device check, time window, replay window per lane, inner framing,
// pruning, nonce counters, and concurrent opening of one channel.
#include "security/secure_channel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <thread>

#include "platform/base/crypto.hpp"
#include "support/test_values.hpp"

namespace quorell {
namespace {

constexpr double kNow = 1'765'000'000.0;

LinkKeys testKeys() {
  LinkKeys keys;
  for (size_t i = 0; i < 32; ++i) {
    keys.toMac[i] = static_cast<uint8_t>(i + 1);
    keys.toDevice[i] = static_cast<uint8_t>(0xA0 + i);
  }
  return keys;
}

const Uuid kDeviceA = *Uuid::parse("01234567-89AB-CDEF-0123-456789ABCDEF");
const Uuid kDeviceB = *Uuid::parse("11111111-2222-3333-4444-555555555555");

uint64_t counterOf(const Frame& sealed) {
  uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = value << 8 | sealed.payload[20 + i];
  return value;
}

// A sealed payload built by hand around any plaintext, as the device would seal it.
Frame handSealed(const Uuid& id, const LinkKeys& keys, ByteView plaintext, uint8_t lane,
                 uint64_t counter) {
  crypto::Nonce nonce{9, 8, 7, 6};
  for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<uint8_t>(counter >> (56 - 8 * i));
  std::array<uint8_t, 18> aad{lane, 0};
  std::memcpy(aad.data() + 2, id.bytes.data(), 16);
  Bytes payload(id.bytes.begin(), id.bytes.end());
  append(payload, nonce);
  Bytes sealed(plaintext.size() + crypto::kTagSize);
  crypto::chachaSeal(keys.toMac, nonce, aad, plaintext, sealed);
  append(payload, sealed);
  return Frame{FrameType::sealed, payload};
}

class SecureChannelTest : public ::testing::Test {
 protected:
  // Each sealing clock is fresh, so a frame's counter is exactly its sealing time.
  Frame deviceSeals(FrameType type, Bytes payload, uint8_t lane, double at) {
    NonceClock clock({1, 2, 3, 4});
    SecureChannel device(kDeviceA, keys_, /*isComputer=*/false, clock);
    return device.seal(type, payload, lane, at);
  }

  LinkKeys keys_ = testKeys();
  NonceClock computerClock_{{0xAA, 0xBB, 0xCC, 0xDD}};
  NonceClock deviceClock_{{1, 2, 3, 4}};
  SecureChannel computer_{kDeviceA, keys_, /*isComputer=*/true, computerClock_};
  SecureChannel device_{kDeviceA, keys_, /*isComputer=*/false, deviceClock_};
};

TEST_F(SecureChannelTest, DeviceFrameOpensOnTheComputerSideAndBack) {
  const Frame fromDevice = device_.seal(FrameType::audio, Bytes{0, 1, 2, 3}, kTcp, kNow);
  EXPECT_EQ(fromDevice.type, FrameType::sealed);
  EXPECT_EQ(fromDevice.payload.size(), kSealedOverhead + kFrameHeaderSize + 4);
  EXPECT_EQ(computer_.open(fromDevice, kTcp, kNow), (Frame{FrameType::audio, Bytes{0, 1, 2, 3}}));

  const Frame fromComputer = computer_.seal(FrameType::ack, Bytes{1, 7}, kTcp, kNow);
  EXPECT_EQ(device_.open(fromComputer, kTcp, kNow), (Frame{FrameType::ack, Bytes{1, 7}}));
  // A computer frame reflected back to the computer does not open (direction byte), nor on another
  // Computer channel of the same device.
  EXPECT_FALSE(computer_.open(fromComputer, kTcp, kNow));
  SecureChannel otherComputer(kDeviceA, keys_, true, computerClock_);
  EXPECT_FALSE(otherComputer.open(fromComputer, kTcp, kNow));
}

TEST_F(SecureChannelTest, SealWritesIdPrefixAndCounterInTheClear) {
  const Frame sealed = computer_.seal(FrameType::ack, Bytes{0, 0}, kBle, kNow + 0.5);
  EXPECT_TRUE(std::equal(kDeviceA.bytes.begin(), kDeviceA.bytes.end(), sealed.payload.begin()));
  EXPECT_EQ(Bytes(sealed.payload.begin() + 16, sealed.payload.begin() + 20),
            (Bytes{0xAA, 0xBB, 0xCC, 0xDD}));
  EXPECT_EQ(counterOf(sealed), 1'765'000'000'500'000u);
}

struct TimeCase {
  double offset;  // sealing time minus the computer's now
  bool opens;
};

class TimeWindow : public SecureChannelTest, public ::testing::WithParamInterface<TimeCase> {};

TEST_P(TimeWindow, AcceptsUpToSixtySecondsEitherWay) {
  const TimeCase c = GetParam();
  const Frame sealed = deviceSeals(FrameType::ping, Bytes{1}, kTcp, kNow + c.offset);
  EXPECT_EQ(computer_.open(sealed, kTcp, kNow).has_value(), c.opens) << c.offset;
  EXPECT_EQ(computer_.seenCount(kTcp), c.opens ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Edges, TimeWindow,
                         ::testing::Values(TimeCase{-60.0, true}, TimeCase{60.0, true},
                                           TimeCase{-60.001, false}, TimeCase{60.001, false},
                                           TimeCase{0.0, true}, TimeCase{-3600.0, false}));

TEST_F(SecureChannelTest, SameFrameTwiceOnOneLaneOpensOnce) {
  const Frame sealed = device_.seal(FrameType::command, Bytes{1}, kHttp, kNow);
  EXPECT_TRUE(computer_.open(sealed, kHttp, kNow));
  EXPECT_FALSE(computer_.open(sealed, kHttp, kNow));
  EXPECT_FALSE(computer_.open(sealed, kHttp, kNow + 30));
  EXPECT_EQ(computer_.seenCount(kHttp), 1u);
}

TEST_F(SecureChannelTest, FrameForAnotherLaneIsRefusedAndRecordedNowhere) {
  const Frame sealed = device_.seal(FrameType::audio, Bytes{0, 5, 5}, kBle, kNow);
  EXPECT_FALSE(computer_.open(sealed, kTcp, kNow));
  EXPECT_EQ(computer_.seenCount(kTcp), 0u);
  EXPECT_EQ(computer_.seenCount(kBle), 0u);
  // Still unrecorded on its own lane, so it opens there.
  EXPECT_TRUE(computer_.open(sealed, kBle, kNow));
}

TEST_F(SecureChannelTest, SmallestPayloadIs49Bytes) {
  const Frame smallest = device_.seal(FrameType::ping, Bytes{}, kTcp, kNow);
  ASSERT_EQ(smallest.payload.size(), 49u);
  Frame shorter = smallest;
  shorter.payload.pop_back();
  EXPECT_FALSE(computer_.open(shorter, kTcp, kNow));
  EXPECT_EQ(computer_.open(smallest, kTcp, kNow), (Frame{FrameType::ping, Bytes{}}));
  // A 48-byte plaintext-less frame sealed by hand with a valid tag is refused as well.
  const Frame handMade = handSealed(kDeviceA, keys_, Bytes(4, 0), kTcp, 1'765'000'000'000'001);
  ASSERT_EQ(handMade.payload.size(), 48u);
  EXPECT_FALSE(computer_.open(handMade, kTcp, kNow));
}

TEST_F(SecureChannelTest, RefusesOtherTypesTamperingAndOtherDevices) {
  const Frame sealed = device_.seal(FrameType::ping, Bytes{2}, kTcp, kNow);
  EXPECT_FALSE(computer_.open(Frame{FrameType::pair, sealed.payload}, kTcp, kNow));

  for (size_t at : {size_t{20}, size_t{30}, sealed.payload.size() - 1}) {
    Frame changed = sealed;
    changed.payload[at] ^= 0x01;
    EXPECT_FALSE(computer_.open(changed, kTcp, kNow)) << at;
  }
  EXPECT_EQ(computer_.seenCount(kTcp), 0u);

  // Device B's frame (same keys even) is refused by A's channel.
  SecureChannel deviceB(kDeviceB, keys_, false, deviceClock_);
  const Frame fromB = deviceB.seal(FrameType::ping, Bytes{2}, kTcp, kNow);
  EXPECT_FALSE(computer_.open(fromB, kTcp, kNow));
  // A's ID on B's frame: the ID check passes but authentication does not.
  Frame relabelled = fromB;
  std::copy(kDeviceA.bytes.begin(), kDeviceA.bytes.end(), relabelled.payload.begin());
  EXPECT_FALSE(computer_.open(relabelled, kTcp, kNow));
  EXPECT_EQ(computer_.seenCount(kTcp), 0u);

  EXPECT_TRUE(computer_.open(sealed, kTcp, kNow));
}

struct PlainCase {
  const char* what;
  Bytes plaintext;
  std::optional<Frame> inner;
};

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) append(out, p);
  return out;
}

class InnerFraming : public SecureChannelTest, public ::testing::WithParamInterface<PlainCase> {};

TEST_P(InnerFraming, ExactlyOneDecodedFrameOpens) {
  const PlainCase& c = GetParam();
  // The rule is the frame decoder's own: the same plaintext pushed into a fresh decoder.
  FrameDecoder decoder;
  const auto decoded = decoder.push(c.plaintext);
  ASSERT_EQ(decoded.size() == 1, c.inner.has_value()) << c.what;
  if (c.inner) {
    ASSERT_EQ(decoded[0], *c.inner) << c.what;
  }

  const Frame sealed = handSealed(kDeviceA, keys_, c.plaintext, kTcp, 1'765'000'000'000'000);
  EXPECT_EQ(computer_.open(sealed, kTcp, kNow), c.inner) << c.what;
  EXPECT_EQ(computer_.seenCount(kTcp), c.inner ? 1u : 0u) << c.what;
}

const Bytes kPing = {5, 0, 0, 0, 1, 2};
const Bytes kAck = {4, 0, 0, 0, 2, 1, 7};

INSTANTIATE_TEST_SUITE_P(
    Plaintexts, InnerFraming,
    ::testing::Values(
        PlainCase{"one frame", kPing, Frame{FrameType::ping, {2}}},
        PlainCase{"two frames", concat({kPing, kAck}), std::nullopt},
        PlainCase{"incomplete frame", Bytes{5, 0, 0, 0, 9, 1, 2}, std::nullopt},
        PlainCase{"unknown type only", Bytes{12, 0, 0, 0, 1, 2}, std::nullopt},
        PlainCase{"type zero only", Bytes{0, 0, 0, 0, 0}, std::nullopt},
        PlainCase{"unknown type then one frame", concat({Bytes{0, 0, 0, 0, 1, 9}, kAck}),
                  Frame{FrameType::ack, {1, 7}}},
        PlainCase{"one frame then a partial header", concat({kPing, Bytes{4, 0, 0}}),
                  Frame{FrameType::ping, {2}}},
        PlainCase{"one frame then an oversized header", concat({kPing, Bytes{4, 0, 4, 0, 1}}),
                  Frame{FrameType::ping, {2}}},
        PlainCase{"oversized header then a frame", concat({Bytes{4, 0, 4, 0, 1}, kPing}),
                  std::nullopt},
        PlainCase{"largest length, short body", Bytes{4, 0, 4, 0, 0}, std::nullopt},
        PlainCase{"empty payload", Bytes{7, 0, 0, 0, 0}, Frame{FrameType::sealed, {}}}));

TEST(NonceClock, CountsMicrosecondsAndNeverRepeats) {
  NonceClock clock({0, 0, 0, 0});
  EXPECT_EQ(clock.next(kNow), 1'765'000'000'000'000u);
  EXPECT_EQ(clock.next(kNow), 1'765'000'000'000'001u);
  EXPECT_EQ(clock.next(kNow - 100), 1'765'000'000'000'002u);  // wall clock stepped back
  EXPECT_EQ(clock.next(kNow + 1), 1'765'000'001'000'000u);
  NonceClock early({0, 0, 0, 0});
  EXPECT_EQ(early.next(-5), 1u);  // negative time counts as 0, and 0 is never handed out
  EXPECT_EQ(early.next(0), 2u);
}

TEST(NonceClock, SharedIsOneInstanceWithItsOwnPrefix) {
  EXPECT_EQ(&NonceClock::shared(), &NonceClock::shared());
  SecureChannel channel(kDeviceA, testKeys());
  const Frame sealed = channel.seal(FrameType::ack, Bytes{0, 0}, kTcp, kNow);
  EXPECT_EQ(Bytes(sealed.payload.begin() + 16, sealed.payload.begin() + 20),
            Bytes(NonceClock::shared().prefix().begin(), NonceClock::shared().prefix().end()));
}

TEST_F(SecureChannelTest, CountersRiseAcrossSealsEvenWhenTheClockStepsBack) {
  const Frame a = computer_.seal(FrameType::ack, Bytes{0, 0}, kTcp, kNow);
  const Frame b = computer_.seal(FrameType::ack, Bytes{0, 0}, kTcp, kNow);
  EXPECT_EQ(counterOf(b), counterOf(a) + 1);
  const Frame c = computer_.seal(FrameType::ack, Bytes{0, 0}, kTcp, kNow - 30);
  EXPECT_GT(counterOf(c), counterOf(b));
  // Channels sharing a clock never reuse a counter either.
  SecureChannel other(kDeviceB, keys_, true, computerClock_);
  const Frame d = other.seal(FrameType::ack, Bytes{0, 0}, kTcp, kNow - 30);
  EXPECT_GT(counterOf(d), counterOf(c));
  // Equal inputs never give equal bytes.
  EXPECT_NE(a.payload, b.payload);
}

TEST_F(SecureChannelTest, PrunesEvery256AcceptedFramesWithA61SecondCutoff) {
  // 10 frames on HTTP at T, 245 on TCP from T+30: 255 accepted, nothing pruned yet.
  for (int i = 0; i < 10; ++i)
    ASSERT_TRUE(computer_.open(device_.seal(FrameType::ping, Bytes{2}, kHttp, kNow), kHttp, kNow));
  const double later = kNow + 30;
  const Frame firstLater = device_.seal(FrameType::ping, Bytes{1}, kTcp, later);
  ASSERT_EQ(counterOf(firstLater), 1'765'000'030'000'000u);
  ASSERT_TRUE(computer_.open(firstLater, kTcp, later));
  for (int i = 1; i < 245; ++i)
    ASSERT_TRUE(computer_.open(device_.seal(FrameType::ping, Bytes{1}, kTcp, later), kTcp, later));
  EXPECT_EQ(computer_.seenCount(kHttp), 10u);
  EXPECT_EQ(computer_.seenCount(kTcp), 245u);

  // The 256th, at T+91: cutoff T+30. HTTP's entries go; TCP's from T+30 on stay, including
  // the one exactly at the cutoff.
  const double last = kNow + 91;
  ASSERT_TRUE(computer_.open(device_.seal(FrameType::ping, Bytes{1}, kTcp, last), kTcp, last));
  EXPECT_EQ(computer_.seenCount(kHttp), 0u);
  EXPECT_EQ(computer_.seenCount(kTcp), 246u);

  // The next prune (256 frames later, at T+92) drops everything older than T+31.
  for (int i = 0; i < 256; ++i)
    ASSERT_TRUE(computer_.open(device_.seal(FrameType::ping, Bytes{1}, kBle, last + 1), kBle, last + 1));
  EXPECT_EQ(computer_.seenCount(kTcp), 1u);
  EXPECT_EQ(computer_.seenCount(kBle), 256u);
}

TEST_F(SecureChannelTest, PrunedNonceWouldFailTheTimeCheckAnyway) {
  const Frame old = device_.seal(FrameType::ping, Bytes{1}, kTcp, kNow);
  ASSERT_TRUE(computer_.open(old, kTcp, kNow));
  for (int i = 0; i < 255; ++i)
    ASSERT_TRUE(
        computer_.open(device_.seal(FrameType::ping, Bytes{1}, kBle, kNow + 61.5), kBle, kNow + 61.5));
  EXPECT_EQ(computer_.seenCount(kTcp), 0u);
  EXPECT_FALSE(computer_.open(old, kTcp, kNow + 61.5));
}

TEST_F(SecureChannelTest, AForgottenFrameStaysRefusedAfterThisComputersClockStepsBack) {
  const Frame old = device_.seal(FrameType::ping, Bytes{1}, kTcp, kNow);
  ASSERT_TRUE(computer_.open(old, kTcp, kNow));
  // The clock runs ahead; 256 frames later the old nonce is pruned from every lane.
  const double ahead = kNow + 61.5;
  for (int i = 0; i < 256; ++i)
    ASSERT_TRUE(computer_.open(device_.seal(FrameType::ping, Bytes{1}, kTcp, ahead), kTcp, ahead));
  ASSERT_EQ(computer_.seenCount(kTcp), 256u);
  // Then it is set back to the right time, where the captured frame would pass the time check.
  const double corrected = kNow + 2;
  EXPECT_FALSE(computer_.open(old, kTcp, corrected));
  // A device whose clock is right keeps being heard.
  NonceClock rightClock({5, 6, 7, 8});
  SecureChannel rightDevice(kDeviceA, keys_, /*isComputer=*/false, rightClock);
  EXPECT_TRUE(
      computer_.open(rightDevice.seal(FrameType::ping, Bytes{1}, kTcp, corrected), kTcp, corrected));
  // Other lanes have forgotten nothing, so nothing is refused there.
  EXPECT_TRUE(computer_.open(rightDevice.seal(FrameType::ping, Bytes{1}, kHttp, kNow), kHttp, kNow));
}

TEST(PeekDeviceID, NeedsASealedFrameWithSixteenBytes) {
  Bytes payload(kDeviceA.bytes.begin(), kDeviceA.bytes.end());
  EXPECT_EQ(peekDeviceID(Frame{FrameType::sealed, payload}), kDeviceA);
  EXPECT_FALSE(peekDeviceID(Frame{FrameType::pair, payload}));
  payload.pop_back();
  EXPECT_FALSE(peekDeviceID(Frame{FrameType::sealed, payload}));
  EXPECT_FALSE(peekDeviceID(Frame{FrameType::sealed, {}}));
}

TEST(SecureChannelThreads, EachNonceOpensExactlyOnceAcrossThreads) {
  const LinkKeys keys = testKeys();
  NonceClock deviceClock({1, 2, 3, 4});
  SecureChannel device(kDeviceA, keys, false, deviceClock);
  SecureChannel computer(kDeviceA, keys, true, deviceClock);
  constexpr int kFrames = 600;  // more than two prunes' worth
  std::vector<Frame> frames;
  for (int i = 0; i < kFrames; ++i)
    frames.push_back(device.seal(FrameType::audio, Bytes{0, static_cast<uint8_t>(i)}, kTcp, kNow));

  std::vector<std::atomic<int>> opened(kFrames);
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      std::vector<int> order(kFrames);
      for (int i = 0; i < kFrames; ++i) order[i] = i;
      std::shuffle(order.begin(), order.end(), std::mt19937(t));
      for (int i : order) {
        const Frame copy = frames[i];
        if (computer.open(copy, kTcp, kNow)) opened[i].fetch_add(1);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int i = 0; i < kFrames; ++i) EXPECT_EQ(opened[i].load(), 1) << i;
  EXPECT_EQ(computer.seenCount(kTcp), static_cast<size_t>(kFrames));
}

}  // namespace
}  // namespace quorell

namespace quorell {
namespace {

// Past the allowance for sealing ahead of the clock an authentic frame is refused and asked
// about once for each new distance; a frame that does not authenticate asks nothing (nobody
// without the key can make the allowance grow or shrink), a raised allowance lets the frame
// in, and an accepted frame far within the allowance is asked about once per allowance.
TEST_F(SecureChannelTest, FramesAheadOfTheAllowanceAreRefusedAndAskedForOnlyWhenAuthentic) {
  std::vector<double> asked;
  computer_.limitAhead(10.0, 5.0, [&](double ahead) { asked.push_back(ahead); });
  EXPECT_TRUE(computer_.open(deviceSeals(FrameType::ping, {1}, kTcp, kNow + 8), kTcp, kNow));
  EXPECT_TRUE(asked.empty());
  EXPECT_TRUE(computer_.open(deviceSeals(FrameType::ping, {1}, kTcp, kNow + 0.5), kTcp, kNow));
  EXPECT_TRUE(computer_.open(deviceSeals(FrameType::ping, {1}, kTcp, kNow + 0.25), kTcp, kNow));
  EXPECT_EQ(asked, std::vector<double>{0.5});
  const Frame ahead = deviceSeals(FrameType::ping, {2}, kTcp, kNow + 20);
  EXPECT_FALSE(computer_.open(ahead, kTcp, kNow));
  EXPECT_FALSE(computer_.open(deviceSeals(FrameType::ping, {3}, kTcp, kNow + 19), kTcp, kNow));
  Frame forged = deviceSeals(FrameType::ping, {4}, kTcp, kNow + 30);
  forged.payload.back() ^= 1;
  EXPECT_FALSE(computer_.open(forged, kTcp, kNow));
  Frame forgedNear = deviceSeals(FrameType::ping, {4}, kTcp, kNow - 30);
  forgedNear.payload.back() ^= 1;
  EXPECT_FALSE(computer_.open(forgedNear, kTcp, kNow));
  EXPECT_EQ(asked, (std::vector<double>{0.5, 20.0}));
  computer_.raiseAheadLimit(23);
  EXPECT_EQ(computer_.open(ahead, kTcp, kNow), (Frame{FrameType::ping, Bytes{2}}));
  EXPECT_FALSE(computer_.open(ahead, kTcp, kNow));  // the replay window holds it now
  // Lowered, the limit refuses what it let in before.
  computer_.lowerAheadLimit(2);
  EXPECT_FALSE(computer_.open(deviceSeals(FrameType::ping, {5}, kTcp, kNow + 10), kTcp, kNow));
}

}  // namespace
}  // namespace quorell
