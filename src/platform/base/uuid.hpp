// UUIDs as 16 raw bytes, written as 36-character upper-case text.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/bytes.hpp"

namespace quorell {

struct Uuid {
  std::array<uint8_t, 16> bytes{};

  // Upper-case hexadecimal with hyphens (8-4-4-4-12).
  std::string text() const;
  // Accepts the 36-character form in either case; anything else gives nullopt.
  static std::optional<Uuid> parse(std::string_view text);
  // The first 16 bytes of a buffer; nullopt when shorter.
  static std::optional<Uuid> fromBytes(ByteView bytes);
  // A random (version 4) UUID from the secure random source.
  static Uuid random();

  auto operator<=>(const Uuid&) const = default;
  bool operator==(const Uuid&) const = default;
};

}  // namespace quorell

template <>
struct std::hash<quorell::Uuid> {
  size_t operator()(const quorell::Uuid& id) const noexcept {
    size_t h = 1469598103934665603ull;
    for (uint8_t b : id.bytes) h = (h ^ b) * 1099511628211ull;
    return h;
  }
};
