/*
 * Decides what the shortcut recorder's key cap reads and turns a toolkit key press into the
 * key-down event to record. Both functions keep no state, so the caller tracks whether recording
 * is on.
 */
#include "ui/shortcut_recorder_model.hpp"

#include "platform/key_event_poster.hpp"

namespace quorell {

KeyCapView ShortcutRecorderModel::cap(bool recording, const std::optional<Shortcut>& shortcut,
                                      const std::string& emptyText) {
  // Recording wins over a shortcut already set, so the prompt replaces its label.
  if (recording) return {kPressPrompt, true};
  return {shortcut ? shortcut->label : emptyText, false};
}

std::optional<KeyDownEvent> ShortcutRecorderModel::keyDown(const KeyPress& press,
                                                           const LinuxKeyMap& keyMap) {
  if (press.isModifierKey) return std::nullopt;
  std::optional<uint16_t> keyCode;
  // X numbers keys as the Linux code plus 8; anything below is not a key code of that kind.
  if (press.nativeScanCode >= 8 && press.nativeScanCode <= 0xFFFF + 8 && keyMap) {
    // The bounds above keep the difference within 16 bits: scan code 38 is looked up as 30, while
    // 0 goes straight to the fallback.
    keyCode = keyMap(static_cast<uint16_t>(press.nativeScanCode - 8));
  }
  // Also reached when the map does not know the key.
  if (!keyCode) keyCode = press.fallbackKeyCode;
  if (!keyCode) return std::nullopt;
  KeyDownEvent event;
  event.keyCode = *keyCode;
  if (press.shift) event.modifierFlags |= ModifierFlags::kShift;
  if (press.control) event.modifierFlags |= ModifierFlags::kControl;
  if (press.alt) event.modifierFlags |= ModifierFlags::kOption;
  if (press.super) event.modifierFlags |= ModifierFlags::kCommand;
  event.charactersIgnoringModifiers = press.text;
  return event;
}

}  // namespace quorell
