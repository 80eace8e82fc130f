// Turning a recorded key press into a Shortcut: modifier symbols and key names for labels.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "control/dictation_profile.hpp"

namespace quorell {

// A key-down as the recorder sees it.
struct KeyDownEvent {
  uint16_t keyCode = 0;
  uint64_t modifierFlags = 0;  // may carry bits beyond the five modifiers (caps lock, keypad)
  std::string charactersIgnoringModifiers;
  bool operator==(const KeyDownEvent&) const = default;
};

// The symbols of the modifiers in `flags`, in label order ("⌃⌥⇧⌘fn").
std::string modifierSymbols(uint64_t flags);
// The name of a key that does not type a character of its own ("↩", "Space", "F5").
std::optional<std::string> keyName(uint16_t keyCode);

Shortcut shortcutFromEvent(const KeyDownEvent& event);

}  // namespace quorell
