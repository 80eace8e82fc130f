// The system-independent key codes and modifier flags on Linux: Linux input key codes for
// uinput, X key codes for XTest, and the order modifiers are pressed in.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace quorell {

// The Linux input code (linux/input-event-codes.h) of a key code; nullopt for codes with no
// key here.
std::optional<uint16_t> linuxKeyFor(uint16_t keyCode);
// The other way, for recording a shortcut from a key the desktop reports.
std::optional<uint16_t> keyCodeForLinuxKey(uint16_t linuxKey);
// The modifier bit a key code stands for (63 is fn), or 0.
uint64_t modifierFlagOfKey(uint16_t keyCode);

// X servers driven by evdev or libinput number keys as the Linux code plus 8; codes above 255
// (fn among them) have no X key.
std::optional<uint8_t> xKeyFor(uint16_t linuxKey);

struct KeyTransition {
  uint16_t linuxKey = 0;
  bool down = false;
  bool operator==(const KeyTransition&) const = default;
};

// Presses modifiers around keys: control (left Ctrl), option (left Alt), shift (left Shift),
// command (left Super), fn (Fn), always in that order, released in reverse. Remembers which
// modifiers it holds, so a key-down with flags and the later key-up with the same flags
// bracket a held key (hold-mode dictation) correctly.
class KeyStrokePlanner {
 public:
  // A key-down presses the modifiers of `flags` not yet held, then the key; a key-up releases
  // the key, then those modifiers of `flags` that are held. Empty for a key with no mapping.
  std::vector<KeyTransition> key(uint16_t keyCode, bool down, uint64_t flags);
  // A modifier key going down (its bit in `flags`) or up on its own.
  std::vector<KeyTransition> flagsChanged(uint16_t keyCode, uint64_t flags);

 private:
  uint64_t held_ = 0;
};

}  // namespace quorell
