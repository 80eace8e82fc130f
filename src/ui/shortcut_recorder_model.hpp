// The shortcut recorder's rules: what its key cap reads, and which key presses it records and as
// what.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "control/shortcut_conversion.hpp"
#include "ui/menu_panel_view_model.hpp"

namespace quorell {

// A key press as the toolkit reports it, reduced to what a shortcut needs.
struct KeyPress {
  // The X server's key code (the Linux input code plus 8); 0 when the platform does not say.
  uint32_t nativeScanCode = 0;
  // The key code of the toolkit's own key name, for platforms without a native code; none when
  // the key is not one the fallback knows.
  std::optional<uint16_t> fallbackKeyCode;
  bool shift = false;
  bool control = false;
  bool alt = false;
  bool super = false;
  // A modifier (or lock) key pressed on its own.
  bool isModifierKey = false;
  // What the key types without modifiers.
  std::string text;
  bool operator==(const KeyPress&) const = default;
};

class ShortcutRecorderModel {
 public:
  static constexpr const char* kPressPrompt = "нажмите…";
  static constexpr const char* kRecord = "записать";
  static constexpr const char* kTooltip = "Записать сочетание";

  // The key code for a Linux input code; the system's key map in the program.
  using LinuxKeyMap = std::function<std::optional<uint16_t>(uint16_t linuxKey)>;

  static KeyCapView cap(bool recording, const std::optional<Shortcut>& shortcut,
                        const std::string& emptyText);
  // The key-down a press records; none for a modifier alone or a key with no key code here
  // (which could never be pressed back).
  static std::optional<KeyDownEvent> keyDown(const KeyPress& press, const LinuxKeyMap& keyMap);
};

}  // namespace quorell
