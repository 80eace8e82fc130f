// The recorder's key cap and the conversion of key presses into recorded key-downs.
#include "ui/shortcut_recorder_model.hpp"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include "platform/input/linux_key_map.hpp"
#include "platform/key_event_poster.hpp"

namespace quorell {
namespace {

// While recording, the cap ignores the stored shortcut as well as the empty text, so the first two
// rows differ in both inputs and still expect the same prompt. Without recording, the label wins
// over the empty text, which shows only when there is no shortcut.
TEST(ShortcutRecorderModelTest, CapReadsPromptWhileRecordingElseTheLabelOrTheEmptyText) {
  const Shortcut d{2, 0x120000, "⇧⌘ D", std::nullopt};
  struct Case {
    bool recording;
    std::optional<Shortcut> shortcut;
    std::string empty;
    KeyCapView cap;
  } cases[] = {
      {true, d, "записать", {"нажмите…", true}},
      {true, std::nullopt, "без клавиш", {"нажмите…", true}},
      {false, d, "записать", {"⇧⌘ D", false}},
      {false, std::nullopt, "записать", {"записать", false}},
      {false, std::nullopt, "без клавиш", {"без клавиш", false}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ShortcutRecorderModel::cap(c.recording, c.shortcut, c.empty), c.cap)
        << c.recording << " " << c.empty;
  }
}

// Leaves the modifier flags for the caller to set. The table below uses a scan code of 0 to mean
// that no native code is known.
KeyPress press(uint32_t scan, std::optional<uint16_t> fallback, std::string text) {
  KeyPress p;
  p.nativeScanCode = scan;
  p.fallbackKeyCode = fallback;
  p.text = std::move(text);
  return p;
}

TEST(ShortcutRecorderModelTest, KeyPressesBecomeShortcutsThroughTheKeyMapOrTheFallback) {
  struct Case {
    const char* what;
    KeyPress press;
    std::optional<Shortcut> shortcut;
  };
  // X key codes are the evdev codes plus 8, so KEY_D (32) arrives here as 40 and the offset has to
  // come off before the key map lookup.
  KeyPress shiftSuperD = press(KEY_D + 8, std::nullopt, "d");
  shiftSuperD.shift = shiftSuperD.super = true;
  // With no native code, the fallback 2 must give the very same shortcut as KEY_D does through the
  // map.
  KeyPress fallbackShiftSuperD = press(0, 2, "d");
  fallbackShiftSuperD.shift = fallbackShiftSuperD.super = true;
  KeyPress controlSpace = press(KEY_SPACE + 8, 49, " ");
  controlSpace.control = true;
  KeyPress altF5 = press(KEY_F5 + 8, 96, "");
  altF5.alt = true;
  // The native code wins over the toolkit's name: a keyboard layout that moved letters around
  // still records the physical key that will be pressed back.
  KeyPress layoutMoved = press(KEY_Q + 8, 0, "a");
  KeyPress shiftAlone = press(KEY_LEFTSHIFT + 8, std::nullopt, "");
  shiftAlone.shift = true;
  shiftAlone.isModifierKey = true;
  // The flags add up bit by bit: ⌃ is 0x40000, ⌥ is 0x80000 and ⇧⌘ together are 0x120000. In the
  // "physical key" row the code comes from KEY_Q (12) although the fallback says 0, while the
  // label still follows the typed text "a".
  Case cases[] = {
      {"⇧⌘ D by X key code", shiftSuperD, Shortcut{2, 0x120000, "⇧⌘ D", std::nullopt}},
      {"⇧⌘ D without a native code", fallbackShiftSuperD,
       Shortcut{2, 0x120000, "⇧⌘ D", std::nullopt}},
      {"Return alone", press(KEY_ENTER + 8, 36, ""), Shortcut{36, 0, "↩", std::nullopt}},
      {"Return without a native code", press(0, 36, ""), Shortcut{36, 0, "↩", std::nullopt}},
      {"⌃ Space", controlSpace, Shortcut{49, 0x40000, "⌃ Space", std::nullopt}},
      {"⌥ F5", altF5, Shortcut{96, 0x80000, "⌥ F5", std::nullopt}},
      {"physical key", layoutMoved, Shortcut{12, 0, "A", std::nullopt}},
      {"unknown native key falls back", press(KEY_PROG1 + 8, 53, ""),
       Shortcut{53, 0, "Esc", std::nullopt}},
      {"unknown key", press(KEY_PROG1 + 8, std::nullopt, ""), std::nullopt},
      {"modifier alone", shiftAlone, std::nullopt},
  };
  for (const auto& c : cases) {
    auto down = ShortcutRecorderModel::keyDown(c.press, keyCodeForLinuxKey);
    // Stops the test when only one side has a value, since the comparison below dereferences both.
    ASSERT_EQ(down.has_value(), c.shortcut.has_value()) << c.what;
    if (down) {
      EXPECT_EQ(shortcutFromEvent(*down), *c.shortcut) << c.what;
    }
  }
}

TEST(ShortcutRecorderModelTest, OnlyTheFourModifierBitsAreEverCarried) {
  KeyPress all = press(KEY_A + 8, 0, "a");
  all.shift = all.control = all.alt = all.super = true;
  auto down = ShortcutRecorderModel::keyDown(all, keyCodeForLinuxKey);
  ASSERT_TRUE(down);
  // Compares the whole flag word, so an extra bit would fail here. The label below then lists the
  // symbols as ⌃⌥⇧⌘, whatever order the flags were set in.
  EXPECT_EQ(down->modifierFlags, ModifierFlags::kShift | ModifierFlags::kControl |
                                     ModifierFlags::kOption | ModifierFlags::kCommand);
  EXPECT_EQ(shortcutFromEvent(*down).label, "⌃⌥⇧⌘ A");
}

}  // namespace
}  // namespace quorell
