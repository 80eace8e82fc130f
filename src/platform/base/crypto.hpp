// Thin wrappers over OpenSSL 3 EVP for the link's primitives: ChaCha20-Poly1305 (RFC 8439),
// X25519 (RFC 7748), SHA-256, HKDF-SHA256 (RFC 5869) and the secure random source.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/base/bytes.hpp"

namespace quorell::crypto {

using Nonce = std::array<uint8_t, 12>;
using Digest = std::array<uint8_t, 32>;
constexpr size_t kTagSize = 16;

// Fills the span from the system's cryptographically secure source; aborts if it fails,
// because no key or nonce may ever be made from anything weaker.
void randomBytes(std::span<uint8_t> out);

Digest sha256(ByteView data);
// SHA-256 over several parts, in order, as if concatenated.
Digest sha256(std::initializer_list<ByteView> parts);

// HKDF-SHA256 extract-and-expand; `length` at most 255 * 32.
Bytes hkdfSha256(ByteView secret, ByteView salt, ByteView info, size_t length);

struct X25519KeyPair {
  Key32 privateKey{};
  Key32 publicKey{};
};
X25519KeyPair x25519Generate();
// The key pair of a given private scalar (used to reproduce known vectors).
X25519KeyPair x25519FromPrivate(const Key32& privateKey);
// Shared secret; nullopt when the peer key is unusable (for example a low-order point).
std::optional<Key32> x25519Agree(const Key32& privateKey, const Key32& peerPublicKey);

// Seals plaintext into out = ciphertext || 16-byte tag; `out` must hold plaintext.size() + 16.
void chachaSeal(const Key32& key, const Nonce& nonce, ByteView aad, ByteView plaintext,
                std::span<uint8_t> out);
// Opens ciphertext with its tag into `out` (ciphertext.size() bytes); false on any failure.
bool chachaOpen(const Key32& key, const Nonce& nonce, ByteView aad, ByteView ciphertext,
                ByteView tag, std::span<uint8_t> out);

}  // namespace quorell::crypto
