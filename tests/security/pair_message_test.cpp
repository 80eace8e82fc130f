// The byte form of pairing messages: every case written, and every reading rule.
#include "security/pair_message.hpp"

#include <gtest/gtest.h>

#include "support/test_values.hpp"

namespace quorell {
namespace {

// Pins the byte form of pairing messages in both directions. Expected bytes are put together by
// hand with bytesOf, so an encoder and decoder that share a mistake can't agree their way past the
// tests. Writing is compared byte for byte, a round trip covers each message type, and a table of
// payloads sets out what reading accepts, repairs or refuses. The ID's bytes differ in value from
// the filled keys, so swapped fields show up.
const Uuid kID = *Uuid::parse("01234567-89AB-CDEF-0123-456789ABCDEF");

// Joins the message code and the parts that follow. The parts are views that own nothing;
// temporaries such as toBytes("Часы") live until the end of the calling expression, long enough to
// be copied here.
Bytes bytesOf(uint8_t first, std::initializer_list<ByteView> rest) {
  Bytes out{first};
  for (ByteView part : rest) append(out, part);
  return out;
}

std::string repeat(const std::string& unit, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += unit;
  return out;
}

TEST(PairMessage, WritesEveryCase) {
  const Key32 k = filled(0x11);
  const Bytes name = toBytes("Часы");
  EXPECT_EQ(encodePairMessage(PairRequest{k, kID, "Часы"}), bytesOf(0x01, {k, kID.bytes, name}));
  EXPECT_EQ(encodePairMessage(PairComputerKey{k, kID, "Часы"}), bytesOf(0x02, {k, kID.bytes, name}));
  // An empty name adds nothing, not even a length: the message ends after 1 + 32 + 16 = 49 bytes.
  // A name is whatever follows them.
  EXPECT_EQ(encodePairMessage(PairRequest{k, kID, ""}), bytesOf(0x01, {k, kID.bytes}));
  // Here the ID comes before the key, the reverse of the two messages above.
  EXPECT_EQ(encodePairMessage(PairDeviceKey{kID, k}), bytesOf(0x03, {kID.bytes, k}));
  EXPECT_EQ(encodePairMessage(PairComputerStatus{PairStatus::accepted}), (Bytes{0x04, 0x01}));
  EXPECT_EQ(encodePairMessage(PairDeviceStatus{PairStatus::declined}), (Bytes{0x05, 0x02}));
  EXPECT_EQ(encodePairMessage(PairDeviceStatus{PairStatus::waiting}), (Bytes{0x05, 0x00}));
  EXPECT_EQ(encodePairMessage(PairForgotten{}), (Bytes{0x06}));
}

TEST(PairMessage, EveryCaseReadsBackAsWritten) {
  const std::vector<PairMessage> messages = {PairRequest{filled(1), kID, "Apple Watch"},
                                             PairComputerKey{filled(2), kID, "Мой Mac"},
                                             PairDeviceKey{kID, filled(3)},
                                             PairComputerStatus{PairStatus::waiting},
                                             PairComputerStatus{PairStatus::declined},
                                             PairDeviceStatus{PairStatus::accepted},
                                             PairForgotten{}};
  // Compared as an optional, so a message that fails to read back fails the test and isn't
  // dereferenced. The names are short because a long one would be cut when written.
  for (const PairMessage& m : messages) EXPECT_EQ(decodePairMessage(encodePairMessage(m)), m);
}

TEST(PairMessage, WritesAtMost64UserPerceivedCharactersOfAName) {
  const std::string accented = "e\xCC\x81";  // two code points, one character
  // The limit counts characters, not bytes or code points. Each accented letter is two code points
  // in three bytes, so 64 of them take 192 bytes; a cut at 64 code points would leave only 32.
  // Each flag is two code points in eight bytes.
  const struct {
    std::string name;
    std::string written;
  } cases[] = {
      {repeat("x", 64), repeat("x", 64)},
      {repeat("x", 65), repeat("x", 64)},
      {repeat("Ж", 70), repeat("Ж", 64)},
      {repeat(accented, 70), repeat(accented, 64)},
      {repeat("\xF0\x9F\x87\xB7\xF0\x9F\x87\xBA", 65),
       repeat("\xF0\x9F\x87\xB7\xF0\x9F\x87\xBA", 64)},
  };
  for (const auto& c : cases) {
    const Bytes wire = encodePairMessage(PairComputerKey{filled(2), kID, c.name});
    // The name starts at byte 49, after the code, the key and the ID. Both messages that carry a
    // name must cut it alike.
    EXPECT_EQ(toString(ByteView(wire).subspan(49)), c.written);
    const Bytes request = encodePairMessage(PairRequest{filled(2), kID, c.name});
    EXPECT_EQ(toString(ByteView(request).subspan(49)), c.written);
  }
}

// An empty message means that the payload must be refused; what is printed when the case fails.
struct ReadCase {
  const char* what;
  Bytes payload;
  std::optional<PairMessage> message;
};

class PairMessageRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(PairMessageRead, FollowsTheByteTable) {
  const ReadCase& c = GetParam();
  // Both sides are optionals, so one comparison covers refused payloads and decoded ones.
  EXPECT_EQ(decodePairMessage(c.payload), c.message) << c.what;
}

const Key32 kKey = filled(0x5A);

// Lengths in the labels leave out the code byte. Requests and computer keys need at least 48 bytes
// and take the rest as the name; a device key needs exactly 48, so 47 and 49 are refused. Invalid
// UTF-8 in a name doesn't refuse the message: the bad part becomes U+FFFD, the bytes EF BF BD.
// Statuses take one byte from 0 to 2. The literal before "b" is split because b is a hex digit and
// would join the escape.
INSTANTIATE_TEST_SUITE_P(
    Table, PairMessageRead,
    ::testing::Values(
        ReadCase{"empty", {}, std::nullopt},
        ReadCase{"request 47 bytes", bytesOf(0x01, {kKey, ByteView(kID.bytes).first(15)}),
                 std::nullopt},
        ReadCase{"request without a name", bytesOf(0x01, {kKey, kID.bytes}),
                 PairRequest{kKey, kID, ""}},
        ReadCase{"request with a name", bytesOf(0x01, {kKey, kID.bytes, toBytes("Часы")}),
                 PairRequest{kKey, kID, "Часы"}},
        ReadCase{"request with a bad byte in its name",
                 bytesOf(0x01, {kKey, kID.bytes, Bytes{'a', 0xFF, 'b'}}),
                 PairRequest{kKey, kID,
                             "a\xEF\xBF\xBD"
                             "b"}},
        ReadCase{"mac key 47 bytes", bytesOf(0x02, {kKey, ByteView(kID.bytes).first(15)}),
                 std::nullopt},
        ReadCase{"mac key with a truncated sequence",
                 bytesOf(0x02, {kKey, kID.bytes, Bytes{'M', 0xD0}}),
                 PairComputerKey{kKey, kID, "M\xEF\xBF\xBD"}},
        ReadCase{"device key", bytesOf(0x03, {kID.bytes, kKey}), PairDeviceKey{kID, kKey}},
        ReadCase{"device key 47 bytes", bytesOf(0x03, {kID.bytes, ByteView(kKey).first(31)}),
                 std::nullopt},
        ReadCase{"device key 49 bytes", bytesOf(0x03, {kID.bytes, kKey, Bytes{0}}), std::nullopt},
        ReadCase{"mac status waiting", {0x04, 0}, PairComputerStatus{PairStatus::waiting}},
        ReadCase{"mac status accepted", {0x04, 1}, PairComputerStatus{PairStatus::accepted}},
        ReadCase{"mac status declined", {0x04, 2}, PairComputerStatus{PairStatus::declined}},
        ReadCase{"mac status 3", {0x04, 3}, std::nullopt},
        ReadCase{"mac status missing", {0x04}, std::nullopt},
        ReadCase{"mac status two bytes", {0x04, 1, 0}, std::nullopt},
        ReadCase{"device status accepted", {0x05, 1}, PairDeviceStatus{PairStatus::accepted}},
        ReadCase{"device status 255", {0x05, 255}, std::nullopt},
        ReadCase{"device status missing", {0x05}, std::nullopt},
        ReadCase{"forgotten", {0x06}, PairForgotten{}},
        ReadCase{"forgotten with a byte", {0x06, 0}, std::nullopt},
        ReadCase{"code 0", {0x00, 1}, std::nullopt}, ReadCase{"code 7", {0x07}, std::nullopt},
        ReadCase{"code 255", {0xFF, 1, 2}, std::nullopt}));

}  // namespace
}  // namespace quorell
