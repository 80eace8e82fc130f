// Values several test files build their fixtures from.
#pragma once

#include <cstdint>

#include "control/dictation_profile.hpp"
#include "link/link_kind.hpp"
#include "platform/base/bytes.hpp"

namespace quorell {

// A key of 32 equal bytes, easy to tell apart in a failure message.
inline Key32 filled(uint8_t value) {
  Key32 key{};
  key.fill(value);
  return key;
}

// The lane bytes sealed frames carry for each link.
inline constexpr uint8_t kTcp = laneByte(LinkKind::tcp);
inline constexpr uint8_t kHttp = laneByte(LinkKind::http);
inline constexpr uint8_t kBle = laneByte(LinkKind::ble);

// Shortcuts as the recorder stores them: Command-D, and the fn key pressed twice.
inline const Shortcut kCmdD{2, 0x100000, "⌘ D", std::nullopt};
inline const Shortcut kFnFn{63, 0, "fn fn", 2};

}  // namespace quorell
