// Recorded key presses to shortcuts: modifier symbols in order, key names, labels.
#include "control/shortcut_conversion.hpp"

#include <gtest/gtest.h>

namespace quorell {
namespace {

// This bit and the keypad bit below may arrive with a key press but must not end up in a shortcut:
// the cases expect 0x10000 | 0x80000 to come back as plain 0x80000.
constexpr uint64_t kCapsLock = 0x10000;
constexpr uint64_t kNumericPad = 0x200000;

TEST(ShortcutFromEvent, BuildsCodeFlagsAndLabel) {
  struct Case {
    KeyDownEvent event;
    Shortcut expected;
  };
  // The label is the modifier symbols, a space if there are any, then the key. The key is a fixed
  // name such as F5 or Space, else the typed character in upper case, Cyrillic included, so code 2
  // gives D or В by layout. With neither, it is "?".
  const Case cases[] = {
      {{2, 0x120000, "d"}, {2, 0x120000, "⇧⌘ D", std::nullopt}},
      {{36, 0, "\r"}, {36, 0, "↩", std::nullopt}},
      {{96, 0x800000, ""}, {96, 0x800000, "fn F5", std::nullopt}},
      {{49, 0x40000, " "}, {49, 0x40000, "⌃ Space", std::nullopt}},
      {{0, kCapsLock, "a"}, {0, 0, "A", std::nullopt}},
      {{0, kCapsLock | 0x80000, "A"}, {0, 0x80000, "⌥ A", std::nullopt}},
      {{83, kNumericPad, "1"}, {83, 0, "1", std::nullopt}},
      {{2, 0x9E0000, "в"}, {2, 0x9E0000, "⌃⌥⇧⌘fn В", std::nullopt}},
      {{10, 0, ""}, {10, 0, "?", std::nullopt}},
      {{53, 0x100000, "\x1b"}, {53, 0x100000, "⌘ Esc", std::nullopt}},
      {{111, 0, ""}, {111, 0, "F12", std::nullopt}},
      {{51, 0, "\x7f"}, {51, 0, "⌫", std::nullopt}},
      {{48, 0x20000, "\t"}, {48, 0x20000, "⇧ ⇥", std::nullopt}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shortcutFromEvent(c.event), c.expected) << c.expected.label;
  }
}

TEST(ShortcutFromEvent, KeyNameTableCoversTheFunctionKeys) {
  const std::pair<uint16_t, const char*> keys[] = {
      {122, "F1"}, {120, "F2"}, {99, "F3"},  {118, "F4"},  {96, "F5"},   {97, "F6"},
      {98, "F7"},  {100, "F8"}, {101, "F9"}, {109, "F10"}, {103, "F11"}, {111, "F12"},
  };
  for (const auto& [code, name] : keys) EXPECT_EQ(keyName(code), name) << code;
  // A letter key has no fixed name, which is what sends the label to the typed character.
  EXPECT_EQ(keyName(2), std::nullopt);
  // With all 64 bits set only the five known modifiers appear, so unknown bits add nothing.
  EXPECT_EQ(modifierSymbols(0xFFFFFFFFFFFFFFFFull), "⌃⌥⇧⌘fn");
  EXPECT_EQ(modifierSymbols(0), "");
}

}  // namespace
}  // namespace quorell
