// Pairing keys, code, pairing payloads and sealed frames reproduced byte for byte from the
// vectors an independent implementation of the link computed.
#include "security/pairing_crypto.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "platform/base/crypto.hpp"
#include "security/pair_message.hpp"
#include "security/secure_channel.hpp"

namespace quorell {
namespace {

using nlohmann::json;

// Recomputes the link's keys, code, messages and sealed frames from a JSON fixture of hex text and
// compares the results as hex. The fixture class loads the file before each test, and key32 turns
// its fields into keys. For sealed frames the nonce clock is first brought to the recorded
// counter, since the nonce is part of what must match. The last two tests use no fixture: they
// check the code's form on random keys and its zero-padding on a key found by search.
json loadVectors() {
  std::ifstream in(std::string(QUORELL_SOURCE_DIR) + "/tests/fixtures/link_vectors.json");
  EXPECT_TRUE(in.good()) << "tests/fixtures/link_vectors.json not found under " << QUORELL_SOURCE_DIR;
  std::stringstream text;
  text << in.rdbuf();
  // With exceptions off, unparsable text gives a discarded value, which is not an object and so
  // stops the test in SetUp.
  return json::parse(text.str(), nullptr, false);
}

// A wrong length fails the test but does not stop it, so the copy is capped at 32 bytes and a
// shorter key keeps zeros at its end.
Key32 key32(const json& hex) {
  const Bytes raw = fromHex(hex.get<std::string>());
  Key32 key{};
  EXPECT_EQ(raw.size(), 32u);
  std::memcpy(key.data(), raw.data(), std::min<size_t>(raw.size(), 32));
  return key;
}

class LinkVectors : public ::testing::Test {
 protected:
  void SetUp() override {
    vectors_ = loadVectors();
    // A fatal failure here keeps the test body from running on missing data.
    ASSERT_TRUE(vectors_.is_object());
    // Indexing a non-const json adds null for a name that is absent, so a misspelt field surfaces
    // later as a type error or a mismatch.
    pairing_ = vectors_["pairing"];
  }
  json vectors_;
  json pairing_;
};

TEST_F(LinkVectors, KeyAgreementAndDerivation) {
  const auto device = crypto::x25519FromPrivate(key32(pairing_["devicePrivateKey"]));
  const auto computer = crypto::x25519FromPrivate(key32(pairing_["macPrivateKey"]));
  EXPECT_EQ(toHex(device.publicKey), pairing_["devicePublicKey"].get<std::string>());
  EXPECT_EQ(toHex(computer.publicKey), pairing_["macPublicKey"].get<std::string>());
  EXPECT_EQ(toHex(crypto::sha256(device.publicKey)), pairing_["commitment"].get<std::string>());

  const auto computerSide = crypto::x25519Agree(computer.privateKey, device.publicKey);
  const auto deviceSide = crypto::x25519Agree(device.privateKey, computer.publicKey);
  ASSERT_TRUE(computerSide && deviceSide);
  EXPECT_EQ(toHex(*computerSide), pairing_["sharedSecret"].get<std::string>());
  EXPECT_EQ(*computerSide, *deviceSide);

  const LinkKeys keys = deriveLinkKeys(*computerSide, device.publicKey, computer.publicKey);
  EXPECT_EQ(toHex(keys.toMac), pairing_["toMac"].get<std::string>());
  EXPECT_EQ(toHex(keys.toDevice), pairing_["toDevice"].get<std::string>());
}

TEST_F(LinkVectors, ConfirmationCode) {
  const Key32 device = key32(pairing_["devicePublicKey"]);
  const Key32 computer = key32(pairing_["macPublicKey"]);
  EXPECT_EQ(pairingCode(device, computer), pairing_["code"].get<std::string>());
  // The order of the keys matters: swapped keys give another code.
  EXPECT_NE(pairingCode(computer, device), pairing_["code"].get<std::string>());
}

TEST_F(LinkVectors, PairPayloads) {
  const Uuid deviceID = *Uuid::parse(pairing_["deviceID"].get<std::string>());
  const Uuid macID = *Uuid::parse(pairing_["macID"].get<std::string>());
  const Key32 commitment = key32(pairing_["commitment"]);
  const Key32 devicePublic = key32(pairing_["devicePublicKey"]);
  const Key32 computerPublic = key32(pairing_["macPublicKey"]);

  const PairMessage request = PairRequest{commitment, deviceID, "Часы"};
  const PairMessage computerKey = PairComputerKey{computerPublic, macID, "Mac"};
  const PairMessage deviceKey = PairDeviceKey{deviceID, devicePublic};
  // The table holds references, so the three messages must stay alive as locals while the loop
  // runs.
  const struct {
    const PairMessage& message;
    const char* field;
  } cases[] = {
      {request, "requestPayload"}, {computerKey, "macKeyPayload"}, {deviceKey, "deviceKeyPayload"}};
  for (const auto& c : cases) {
    const Bytes wire = fromHex(pairing_[c.field].get<std::string>());
    // Encoding and decoding are each held against the fixture's bytes, not against each other, so
    // a matching mistake in both would show.
    EXPECT_EQ(toHex(encodePairMessage(c.message)), toHex(wire)) << c.field;
    EXPECT_EQ(decodePairMessage(wire), c.message) << c.field;
  }
}

TEST_F(LinkVectors, SealedFramesBothWays) {
  const Uuid deviceID = *Uuid::parse(pairing_["deviceID"].get<std::string>());
  const LinkKeys keys{key32(pairing_["toMac"]), key32(pairing_["toDevice"])};
  for (const json& v : vectors_["sealed"]) {
    SCOPED_TRACE(v["what"].get<std::string>());
    const bool sealedByComputer = v["direction"].get<int>() == 1;
    EXPECT_EQ(v["key"], toHex(sealedByComputer ? keys.toDevice : keys.toMac));
    const Bytes prefix = fromHex(v["prefix"].get<std::string>());
    ASSERT_EQ(prefix.size(), 4u);
    NonceClock clock({prefix[0], prefix[1], prefix[2], prefix[3]});
    const uint64_t counter = std::stoull(v["counter"].get<std::string>());
    // Whole seconds are exact in a double; a counter past them is reached the way the clock
    // reaches it within one microsecond: by earlier calls at the same time.
    const double now = static_cast<double>(counter / 1'000'000);
    for (uint64_t earlier = counter % 1'000'000; earlier > 0; --earlier) clock.next(now);

    const auto lane = static_cast<uint8_t>(v["lane"].get<int>());
    const Bytes innerWire = fromHex(v["inner"].get<std::string>());
    FrameDecoder decoder;
    const auto inner = decoder.push(innerWire);
    ASSERT_EQ(inner.size(), 1u);

    SecureChannel sender(deviceID, keys, /*isComputer=*/sealedByComputer, clock);
    const Frame sealed = sender.seal(inner[0].type, inner[0].payload, lane, now);
    EXPECT_EQ(toHex(encoded(sealed)), v["frame"].get<std::string>());

    SecureChannel receiver(deviceID, keys, /*isComputer=*/!sealedByComputer, clock);
    const auto opened = receiver.open(sealed, lane, now);
    ASSERT_TRUE(opened);
    EXPECT_EQ(toHex(encoded(*opened)), v["inner"].get<std::string>());
    // The sender cannot open its own frame: the direction byte differs.
    SecureChannel sameSide(deviceID, keys, sealedByComputer, clock);
    EXPECT_FALSE(sameSide.open(sealed, lane, now));
  }
}

TEST(PairingCode, IsSixDigitsInTwoGroups) {
  const std::regex form("^[0-9]{3} [0-9]{3}$");
  for (int i = 0; i < 50; ++i) {
    const auto a = crypto::x25519Generate();
    const auto b = crypto::x25519Generate();
    const std::string code = pairingCode(a.publicKey, b.publicKey);
    EXPECT_TRUE(std::regex_match(code, form)) << code;
    // The same keys must give the same code, or the two screens could not be compared.
    EXPECT_EQ(code, pairingCode(a.publicKey, b.publicKey));
  }
}

TEST(PairingCode, KeepsLeadingZeros) {
  // Search deterministic key pairs for a digest whose value mod 10^6 is below 1000, so the
  // first group is 000; such a value shows zero-padding of both groups.
  Key32 device{};
  Key32 computer{};
  // One key in 1,000 qualifies on average, since 1,000 of 1,000,000 values are small enough; the
  // bound is far beyond the tries needed and just ends a broken search.
  for (uint32_t i = 0; i < 20'000'000; ++i) {
    std::memcpy(device.data(), &i, sizeof i);
    const auto digest = crypto::sha256({toBytes(kCodeLabel), device, computer});
    // The first four digest bytes form a big-endian number, which is then reduced to six digits.
    const uint32_t v = (uint32_t{digest[0]} << 24 | uint32_t{digest[1]} << 16 |
                        uint32_t{digest[2]} << 8 | uint32_t{digest[3]}) %
                       1'000'000;
    if (v < 1000) {
      char expected[8];
      // For v = 7 this gives "000 007": seven characters and the terminator fill the eight bytes.
      std::snprintf(expected, sizeof expected, "000 %03u", v);
      EXPECT_EQ(pairingCode(device, computer), expected);
      return;
    }
  }
  FAIL() << "no small code found";
}

}  // namespace
}  // namespace quorell
