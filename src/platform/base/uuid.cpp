/*
 * Converts UUIDs between raw bytes and hyphenated text, and makes random ones.
 */
#include "platform/base/uuid.hpp"

#include <cstring>

#include "platform/base/crypto.hpp"

namespace quorell {

std::string Uuid::text() const {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < 16; ++i) {
    // Hyphens stand before bytes 4, 6, 8 and 10, which are text positions 8, 13, 18 and 23 in
    // parse.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 15]);
  }
  return out;
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  std::string hex;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
    } else {
      hex.push_back(text[i]);
    }
  }
  Bytes raw = fromHex(hex);
  if (raw.size() != 16) return std::nullopt;
  Uuid id;
  std::memcpy(id.bytes.data(), raw.data(), 16);
  return id;
}

std::optional<Uuid> Uuid::fromBytes(ByteView raw) {
  if (raw.size() < 16) return std::nullopt;
  Uuid id;
  std::memcpy(id.bytes.data(), raw.data(), 16);
  return id;
}

Uuid Uuid::random() {
  Uuid id;
  crypto::randomBytes(id.bytes);
  // The high four bits hold the version: 0xAB becomes 0x4B.
  id.bytes[6] = static_cast<uint8_t>((id.bytes[6] & 0x0F) | 0x40);
  // The top two bits become 10, the standard variant: 0xFF becomes 0xBF.
  id.bytes[8] = static_cast<uint8_t>((id.bytes[8] & 0x3F) | 0x80);
  return id;
}

}  // namespace quorell
