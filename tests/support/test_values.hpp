// Values several test files build their fixtures from.
#pragma once

#include <cstdint>

#include "control/dictation_profile.hpp"
#include "link/link_kind.hpp"
#include "platform/base/bytes.hpp"
#include "security/pairing_host.hpp"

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

// The user answers the prompt the host shows now (nothing when none is shown).
inline void answerShownPrompt(PairingHost& host, bool accept) {
  if (auto prompt = host.prompt()) host.decide(prompt->pairing, accept);
}

}  // namespace quorell
