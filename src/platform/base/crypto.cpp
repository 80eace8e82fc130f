/*
 * Wraps OpenSSL for random bytes, SHA-256, HKDF, X25519 key agreement and ChaCha20-Poly1305
 * sealing. Failures are split in two: where a caller could not sensibly continue, the process
 * aborts through fatal(), while key agreement and opening, which work on a peer's data, report
 * failure by their return value. Sealing and opening share one cipher context per thread, so each
 * call must set cipher, key and nonce anew before it touches data. The other operations create
 * their OpenSSL objects per call.
 */
#include "platform/base/crypto.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace quorell::crypto {
namespace {

// Aborts rather than returns, so no caller can go on with a missing key, a half-made digest or
// predictable random bytes.
[[noreturn]] void fatal(const char* what) {
  std::fprintf(stderr, "quorell: cryptography failure: %s\n", what);
  std::abort();
}

// One cipher object and one context per thread: fetching and allocating them per frame
// would cost more than the cipher work on small audio frames.
const EVP_CIPHER* chachaCipher() {
  static const EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
  if (!cipher) fatal("ChaCha20-Poly1305 unavailable");
  return cipher;
}

struct CtxDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

// The context is freed when its thread ends. It still holds the state of the thread's previous
// seal or open, even a failed one, until the next init replaces it.
EVP_CIPHER_CTX* threadContext() {
  thread_local std::unique_ptr<EVP_CIPHER_CTX, CtxDeleter> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) fatal("cipher context");
  return ctx.get();
}

struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxDeleter {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter>;

}  // namespace

void randomBytes(std::span<uint8_t> out) {
  if (out.empty()) return;
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) fatal("random source");
}

// The braces select the list overload, which does the hashing.
Digest sha256(ByteView data) { return sha256({data}); }

// Hashes the parts as one continuous message. Their boundaries leave no trace: "ab" then "c" gives
// the same digest as "abc", so callers that need them kept apart must encode lengths themselves.
Digest sha256(std::initializer_list<ByteView> parts) {
  Digest digest{};
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (!ctx || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) fatal("sha256 init");
  for (ByteView part : parts) {
    if (EVP_DigestUpdate(ctx, part.data(), part.size()) != 1) fatal("sha256 update");
  }
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx, digest.data(), &len) != 1) fatal("sha256 final");
  EVP_MD_CTX_free(ctx);
  return digest;
}

// Runs HKDF's extract and expand steps in one derive call. HKDF with SHA-256 can give at most 255
// * 32 = 8160 bytes; asking for more ends in fatal().
Bytes hkdfSha256(ByteView secret, ByteView salt, ByteView info, size_t length) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  if (!kdf) fatal("hkdf fetch");
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  // The context holds its own reference to the algorithm, so this one can go already.
  EVP_KDF_free(kdf);
  if (!ctx) fatal("hkdf context");
  char digest[] = "SHA256";
  // OpenSSL refuses an empty octet-string parameter, so an empty salt or info is left out:
  // no salt means HashLen zero bytes (the same HMAC key), no info means empty info.
  OSSL_PARAM params[5];
  size_t n = 0;
  params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  params[n++] = OSSL_PARAM_construct_octet_string(
      OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(secret.data()), secret.size());
  if (!salt.empty())
    params[n++] = OSSL_PARAM_construct_octet_string(
        OSSL_KDF_PARAM_SALT, const_cast<uint8_t*>(salt.data()), salt.size());
  if (!info.empty())
    params[n++] = OSSL_PARAM_construct_octet_string(
        OSSL_KDF_PARAM_INFO, const_cast<uint8_t*>(info.data()), info.size());
  // The end marker must follow the last entry used: with salt but no info it lands at index 3, and
  // the array's five places cover the fullest case.
  params[n] = OSSL_PARAM_construct_end();
  Bytes out(length);
  if (EVP_KDF_derive(ctx, out.data(), out.size(), params) != 1) fatal("hkdf derive");
  EVP_KDF_CTX_free(ctx);
  return out;
}

// Reads both halves back from OpenSSL, so a pair made from a private key alone also gets its
// matching public key.
static X25519KeyPair pairOf(EVP_PKEY* key) {
  X25519KeyPair pair;
  // Goes in as the buffer's capacity and comes back as the bytes written, hence the reset before
  // the second read.
  size_t len = pair.privateKey.size();
  if (EVP_PKEY_get_raw_private_key(key, pair.privateKey.data(), &len) != 1 || len != 32)
    fatal("x25519 private key");
  len = pair.publicKey.size();
  if (EVP_PKEY_get_raw_public_key(key, pair.publicKey.data(), &len) != 1 || len != 32)
    fatal("x25519 public key");
  return pair;
}

X25519KeyPair x25519Generate() {
  PkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"));
  if (!key) fatal("x25519 keygen");
  return pairOf(key.get());
}

X25519KeyPair x25519FromPrivate(const Key32& privateKey) {
  PkeyPtr key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, privateKey.data(), 32));
  if (!key) fatal("x25519 private import");
  return pairOf(key.get());
}

// Both sides reach the same 32 bytes from their own private key and the other's public key. This
// is the raw shared value, not yet passed through a key derivation such as hkdfSha256.
std::optional<Key32> x25519Agree(const Key32& privateKey, const Key32& peerPublicKey) {
  PkeyPtr own(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, privateKey.data(), 32));
  PkeyPtr peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peerPublicKey.data(), 32));
  if (!own || !peer) return std::nullopt;
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(own.get(), nullptr));
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1) return std::nullopt;
  if (EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1) return std::nullopt;
  Key32 secret{};
  size_t len = secret.size();
  // OpenSSL refuses an all-zero result, which is what a low-order peer point produces.
  if (EVP_PKEY_derive(ctx.get(), secret.data(), &len) != 1 || len != 32) return std::nullopt;
  return secret;
}

// Writes the ciphertext, as long as the plaintext, followed directly by the tag. `out` must have
// exactly that size. The nonce is used as given and nothing here notices a repeat: the caller must
// never use one twice with the same key.
void chachaSeal(const Key32& key, const Nonce& nonce, ByteView aad, ByteView plaintext,
                std::span<uint8_t> out) {
  if (out.size() != plaintext.size() + kTagSize) fatal("seal output size");
  EVP_CIPHER_CTX* ctx = threadContext();
  int len = 0;
  if (EVP_EncryptInit_ex2(ctx, chachaCipher(), key.data(), nonce.data(), nullptr) != 1)
    fatal("seal init");
  // A null output marks the bytes as authenticated only; they must go in before any plaintext.
  if (!aad.empty() &&
      EVP_EncryptUpdate(ctx, nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1)
    fatal("seal aad");
  if (!plaintext.empty() && EVP_EncryptUpdate(ctx, out.data(), &len, plaintext.data(),
                                              static_cast<int>(plaintext.size())) != 1)
    fatal("seal update");
  if (EVP_EncryptFinal_ex(ctx, out.data() + plaintext.size(), &len) != 1) fatal("seal final");
  if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, kTagSize,
                          out.data() + plaintext.size()) != 1)
    fatal("seal tag");
}

// Takes the tag separately from the ciphertext, unlike chachaSeal, which writes them joined.
// Decryption fills `out` before the tag has been compared, so after false its contents must not be
// used.
bool chachaOpen(const Key32& key, const Nonce& nonce, ByteView aad, ByteView ciphertext,
                ByteView tag, std::span<uint8_t> out) {
  if (tag.size() != kTagSize || out.size() != ciphertext.size()) return false;
  EVP_CIPHER_CTX* ctx = threadContext();
  int len = 0;
  if (EVP_DecryptInit_ex2(ctx, chachaCipher(), key.data(), nonce.data(), nullptr) != 1)
    return false;
  if (!aad.empty() &&
      EVP_DecryptUpdate(ctx, nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1)
    return false;
  if (!ciphertext.empty() && EVP_DecryptUpdate(ctx, out.data(), &len, ciphertext.data(),
                                               static_cast<int>(ciphertext.size())) != 1)
    return false;
  if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, kTagSize,
                          const_cast<uint8_t*>(tag.data())) != 1)
    return false;
  // The tag comparison happens here; a changed key, nonce, aad, ciphertext or tag makes it fail.
  return EVP_DecryptFinal_ex(ctx, out.data() + ciphertext.size(), &len) == 1;
}

}  // namespace quorell::crypto
