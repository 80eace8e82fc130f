// The links a frame can arrive on, and the route codes devices report in pings.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quorell {

enum class LinkKind : uint8_t { tcp = 0, http = 1, ble = 2, phone = 3 };

// The byte that names the link in a sealed frame's associated data: position plus one.
constexpr uint8_t laneByte(LinkKind kind) { return static_cast<uint8_t>(kind) + 1; }

constexpr std::string_view linkKindName(LinkKind kind) {
  switch (kind) {
    case LinkKind::tcp: return "tcp";
    case LinkKind::http: return "http";
    case LinkKind::ble: return "ble";
    case LinkKind::phone: return "phone";
  }
  return "tcp";
}

enum class RouteCode : uint8_t { none = 0, tcp = 1, http = 2, ble = 3, phone = 4 };

// Bytes 0 to 4 are route codes; 5 and above are not.
constexpr std::optional<RouteCode> routeCodeFromByte(uint8_t byte) {
  if (byte <= 4) return static_cast<RouteCode>(byte);
  return std::nullopt;
}

// `none` has no link kind; the others convert by name.
constexpr std::optional<LinkKind> linkKindOf(RouteCode route) {
  if (route == RouteCode::none) return std::nullopt;
  return static_cast<LinkKind>(static_cast<uint8_t>(route) - 1);
}

}  // namespace quorell
