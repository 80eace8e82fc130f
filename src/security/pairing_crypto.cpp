// Key derivation and the confirmation code of a pairing.
#include "security/pairing_crypto.hpp"

#include <cstdio>
#include <cstring>

#include "platform/base/crypto.hpp"

namespace quorell {
namespace {

// Computes the values both ends of a pairing must arrive at alike: two link keys from the shared
// secret and both public keys, and a code from the public keys alone. The device key goes first in
// both calculations, so swapped arguments give different results.
ByteView asBytes(std::string_view text) {
  return ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

Key32 deriveKey(const Key32& secret, ByteView salt, std::string_view label) {
  const Bytes okm = crypto::hkdfSha256(secret, salt, asBytes(label), 32);
  Key32 key{};
  std::memcpy(key.data(), okm.data(), key.size());
  return key;
}

}  // namespace

LinkKeys deriveLinkKeys(const Key32& sharedSecret, const Key32& devicePublicKey,
                        const Key32& computerPublicKey) {
  std::array<uint8_t, 64> salt{};
  std::memcpy(salt.data(), devicePublicKey.data(), 32);
  std::memcpy(salt.data() + 32, computerPublicKey.data(), 32);
  // Secret and salt are the same for both keys; only the label makes them differ.
  return LinkKeys{deriveKey(sharedSecret, salt, kToMacLabel),
                  deriveKey(sharedSecret, salt, kToDeviceLabel)};
}

std::string pairingCode(const Key32& devicePublicKey, const Key32& computerPublicKey) {
  const crypto::Digest digest =
      crypto::sha256({asBytes(kCodeLabel), devicePublicKey, computerPublicKey});
  // Big-endian: digest bytes 00 01 E2 40 give 123456, printed as "123 456".
  const uint32_t value = (uint32_t{digest[0]} << 24 | uint32_t{digest[1]} << 16 |
                          uint32_t{digest[2]} << 8 | uint32_t{digest[3]}) %
                         1'000'000;
  char text[8];
  // Padding keeps leading zeros: 7042 becomes "007 042", which with its terminator exactly fills
  // the buffer.
  std::snprintf(text, sizeof text, "%03u %03u", value / 1000, value % 1000);
  return text;
}

}  // namespace quorell
