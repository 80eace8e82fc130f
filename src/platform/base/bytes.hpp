// Byte strings and small helpers shared by every layer.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorell {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;
using Key32 = std::array<uint8_t, 32>;

inline Bytes toBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }
inline std::string toString(ByteView bytes) { return std::string(bytes.begin(), bytes.end()); }

inline void append(Bytes& out, ByteView more) { out.insert(out.end(), more.begin(), more.end()); }

// Lower-case hex, for tests and diagnostics only (never for secrets).
std::string toHex(ByteView bytes);
// Parses hex text (either case); an odd length or a non-hex character gives an empty result.
Bytes fromHex(std::string_view hex);

// Standard Base64 (RFC 4648 section 4) with padding.
std::string base64Encode(ByteView bytes);
// Strict standard Base64; nullopt-like empty result is ambiguous, so a flag says whether it decoded.
bool base64Decode(std::string_view text, Bytes& out);

}  // namespace quorell
