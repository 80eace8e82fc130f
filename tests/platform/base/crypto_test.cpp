// The OpenSSL wrappers against the published test vectors of their RFCs.
#include "platform/base/crypto.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace quorell {
namespace {

// Turns 64 hex digits into a key. A wrong length fails the test but doesn't stop it, so the copy
// is limited to the smaller size: short input leaves zeros at the end and long input is cut, with
// no overrun.
Key32 key32(std::string_view hex) {
  const Bytes raw = fromHex(hex);
  Key32 key{};
  EXPECT_EQ(raw.size(), key.size());
  std::memcpy(key.data(), raw.data(), std::min(raw.size(), key.size()));
  return key;
}

// RFC 8439 section 2.8.2.
struct AeadVector {
  // Inputs and expected outputs of one sealing, shared by the seal and open tests. Key and nonce
  // are fixed-size arrays and are filled in the constructor, the rest by initializers.
  Key32 key;
  crypto::Nonce nonce{};
  Bytes aad = fromHex("50515253c0c1c2c3c4c5c6c7");
  Bytes plaintext = toBytes(
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
      "future, sunscreen would be it.");
  Bytes ciphertext = fromHex(
      "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d6"
      "3dbea45e8ca9671282fafb69da92728b1a71de0a9e060b2905d6a5b67ecd3b36"
      "92ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc"
      "3ff4def08e4b7a9de576d26586cec64b6116");
  Bytes tag = fromHex("1ae10b594f09e26a7e902ecbd0600691");

  AeadVector() {
    // Gives the consecutive bytes 0x80, 0x81 and so on up to 0x9f for the 32 positions.
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(0x80 + i);
    const Bytes n = fromHex("070000004041424344454647");
    std::memcpy(nonce.data(), n.data(), nonce.size());
  }
};

TEST(Crypto, ChachaSealMatchesRfc8439Vector) {
  const AeadVector v;
  ASSERT_EQ(v.plaintext.size(), 114u);
  // Sealing writes the ciphertext followed by the tag into one buffer, here 114 + 16 = 130 bytes.
  Bytes out(v.plaintext.size() + crypto::kTagSize);
  crypto::chachaSeal(v.key, v.nonce, v.aad, v.plaintext, out);
  Bytes expected = v.ciphertext;
  append(expected, v.tag);
  EXPECT_EQ(toHex(out), toHex(expected));
}

TEST(Crypto, ChachaSealWorksInPlace) {
  const AeadVector v;
  Bytes buffer = v.plaintext;
  // The buffer must grow before the view below is taken, since resize may move the storage. The
  // view then covers just the first 114 bytes, so the 16 added for the tag are not sealed as
  // plaintext.
  buffer.resize(v.plaintext.size() + crypto::kTagSize);
  crypto::chachaSeal(v.key, v.nonce, v.aad, ByteView(buffer.data(), v.plaintext.size()), buffer);
  Bytes expected = v.ciphertext;
  append(expected, v.tag);
  EXPECT_EQ(buffer, expected);
}

TEST(Crypto, ChachaOpenMatchesRfc8439VectorAndRefusesAnyChange) {
  const AeadVector v;
  Bytes out(v.ciphertext.size());
  // Opening takes the tag as a separate argument, unlike sealing, so the output is only as long as
  // the ciphertext.
  ASSERT_TRUE(crypto::chachaOpen(v.key, v.nonce, v.aad, v.ciphertext, v.tag, out));
  EXPECT_EQ(out, v.plaintext);

  // From here each attempt flips a single bit in a fresh copy of one input and leaves the others
  // correct, so a refusal can only come from that input.
  Bytes ciphertext = v.ciphertext;
  ciphertext[7] ^= 1;
  EXPECT_FALSE(crypto::chachaOpen(v.key, v.nonce, v.aad, ciphertext, v.tag, out));
  Bytes tag = v.tag;
  // The top bit of the last byte, which a comparison that stopped early would miss.
  tag[15] ^= 0x80;
  EXPECT_FALSE(crypto::chachaOpen(v.key, v.nonce, v.aad, v.ciphertext, tag, out));
  Bytes aad = v.aad;
  aad[0] ^= 1;
  EXPECT_FALSE(crypto::chachaOpen(v.key, v.nonce, aad, v.ciphertext, v.tag, out));
  crypto::Nonce nonce = v.nonce;
  // The nonce isn't part of the message, but it determines the keystream and the one-time
  // authentication key, so the tag no longer matches.
  nonce[11] ^= 1;
  EXPECT_FALSE(crypto::chachaOpen(v.key, nonce, v.aad, v.ciphertext, v.tag, out));
}

// RFC 7748 section 6.1.
TEST(Crypto, X25519MatchesRfc7748AliceAndBob) {
  const Key32 alicePrivate =
      key32("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  const Key32 bobPrivate =
      key32("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  const auto alice = crypto::x25519FromPrivate(alicePrivate);
  const auto bob = crypto::x25519FromPrivate(bobPrivate);
  EXPECT_EQ(toHex(alice.publicKey),
            "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(toHex(bob.publicKey),
            "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  const std::string shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
  // Each side combines its own private key with the other's public key, and both must reach the
  // same secret. The results are optional, hence the assertion before they are dereferenced.
  auto ab = crypto::x25519Agree(alicePrivate, bob.publicKey);
  auto ba = crypto::x25519Agree(bobPrivate, alice.publicKey);
  ASSERT_TRUE(ab && ba);
  EXPECT_EQ(toHex(*ab), shared);
  EXPECT_EQ(toHex(*ba), shared);
}

TEST(Crypto, X25519RefusesLowOrderPeerKeys) {
  const auto own = crypto::x25519Generate();
  Key32 zero{};
  EXPECT_FALSE(crypto::x25519Agree(own.privateKey, zero));
  Key32 one{};
  // Keys are little-endian, so setting byte 0 encodes the coordinate 1. Such a low-order point
  // yields the same output whatever the private key is, so the agreement must return nothing
  // instead of a secret.
  one[0] = 1;
  EXPECT_FALSE(crypto::x25519Agree(own.privateKey, one));
}

TEST(Crypto, X25519GeneratedPairsAgree) {
  const auto a = crypto::x25519Generate();
  const auto b = crypto::x25519Generate();
  EXPECT_NE(a.privateKey, b.privateKey);
  // Derives the public half again from the private one, to show that the generated halves belong
  // together.
  EXPECT_EQ(crypto::x25519FromPrivate(a.privateKey).publicKey, a.publicKey);
  EXPECT_EQ(crypto::x25519Agree(a.privateKey, b.publicKey),
            crypto::x25519Agree(b.privateKey, a.publicKey));
}

// RFC 5869 appendix A.1 and A.3.
TEST(Crypto, HkdfMatchesRfc5869Cases) {
  // Both cases use this input key material and ask for 42 bytes. That is more than one 32-byte
  // SHA-256 block, so the expansion needs a second block, of which 10 bytes are used.
  const Bytes ikm(22, 0x0b);
  EXPECT_EQ(toHex(crypto::hkdfSha256(ikm, fromHex("000102030405060708090a0b0c"),
                                     fromHex("f0f1f2f3f4f5f6f7f8f9"), 42)),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
  // Empty salt and info are valid input. HMAC pads its key with zeros, so an empty salt acts like
  // the zero-filled default.
  EXPECT_EQ(toHex(crypto::hkdfSha256(ikm, {}, {}, 42)),
            "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
}

TEST(Crypto, Sha256OfAbcAndOfItsParts) {
  const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  EXPECT_EQ(toHex(crypto::sha256(toBytes("abc"))), abc);
  const Bytes a = toBytes("a");
  const Bytes bc = toBytes("bc");
  // The parts are hashed as if joined, with no separators or lengths between them, and the empty
  // part in the middle adds nothing.
  EXPECT_EQ(toHex(crypto::sha256({a, ByteView{}, bc})), abc);
}

TEST(Crypto, RandomBytesFillTheWholeBuffer) {
  std::array<uint8_t, 64> first{};
  std::array<uint8_t, 64> second{};
  crypto::randomBytes(first);
  crypto::randomBytes(second);
  // Two 64-byte fills match by chance with probability 2^-512, so equality would mean that the
  // buffers were not filled independently.
  EXPECT_NE(first, second);
  EXPECT_NE(first, (std::array<uint8_t, 64>{}));
  // The tail is written too, not just a prefix.
  EXPECT_NE(Bytes(first.begin() + 48, first.end()), Bytes(16, 0));
}

}  // namespace
}  // namespace quorell
