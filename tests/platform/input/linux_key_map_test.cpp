// Key codes to Linux keys, and modifiers pressed around keys in a fixed order.
#include "platform/input/linux_key_map.hpp"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <set>

#include "platform/key_event_poster.hpp"

namespace quorell {
namespace {

using T = KeyTransition;

// Besides fixed samples, this checks that the table is one-to-one. If two codes gave the same
// Linux key, the way back could return only one of them.
TEST(LinuxKeyMap, MapsTheKeysTheRemoteUsesAndBack) {
  EXPECT_EQ(linuxKeyFor(2), KEY_D);
  EXPECT_EQ(linuxKeyFor(11), KEY_B);
  EXPECT_EQ(linuxKeyFor(36), KEY_ENTER);
  EXPECT_EQ(linuxKeyFor(48), KEY_TAB);
  EXPECT_EQ(linuxKeyFor(53), KEY_ESC);
  EXPECT_EQ(linuxKeyFor(63), KEY_FN);
  EXPECT_EQ(linuxKeyFor(96), KEY_F5);
  EXPECT_EQ(linuxKeyFor(126), KEY_UP);
  // 52 lies inside the range scanned below but has no key, and 500 lies beyond it. Both must give
  // nothing rather than some default key.
  EXPECT_EQ(linuxKeyFor(52), std::nullopt);
  EXPECT_EQ(linuxKeyFor(500), std::nullopt);
  std::set<uint16_t> seen;
  for (uint16_t code = 0; code < 256; ++code) {
    auto key = linuxKeyFor(code);
    if (!key) continue;
    EXPECT_TRUE(seen.insert(*key).second) << "two codes share Linux key " << *key;
    EXPECT_EQ(keyCodeForLinuxKey(*key), code);
  }
  // The loop skips codes without a key, so an almost empty table would pass it. This count rules
  // that out.
  EXPECT_GT(seen.size(), 100u);
}

// KEY_D is 32, so its X key is 40. KEY_ENTER is 28 and becomes 36, which only happens to equal the
// key code for Enter used elsewhere here. 247 gives 255, the highest X key code, and 248 would
// give 256. KEY_FN lies far above that limit, so it has no X key.
TEST(LinuxKeyMap, XKeysAreLinuxKeysPlusEightUpTo255) {
  EXPECT_EQ(xKeyFor(KEY_D), 40);
  EXPECT_EQ(xKeyFor(KEY_ENTER), 36);
  EXPECT_EQ(xKeyFor(247), 255);
  EXPECT_EQ(xKeyFor(248), std::nullopt);
  EXPECT_EQ(xKeyFor(KEY_FN), std::nullopt);
}

TEST(KeyStrokePlanner, PressesModifiersInOrderAndReleasesInReverse) {
  KeyStrokePlanner planner;
  const uint64_t all = ModifierFlags::kAll;
  // The order is fixed by the planner and not by the flags, which are only a set of bits. The key
  // comes last, so every modifier is already down when it is pressed.
  EXPECT_EQ(planner.key(2, true, all), (std::vector<T>{{KEY_LEFTCTRL, true},
                                                       {KEY_LEFTALT, true},
                                                       {KEY_LEFTSHIFT, true},
                                                       {KEY_LEFTMETA, true},
                                                       {KEY_FN, true},
                                                       {KEY_D, true}}));
  EXPECT_EQ(planner.key(2, false, all), (std::vector<T>{{KEY_D, false},
                                                        {KEY_FN, false},
                                                        {KEY_LEFTMETA, false},
                                                        {KEY_LEFTSHIFT, false},
                                                        {KEY_LEFTALT, false},
                                                        {KEY_LEFTCTRL, false}}));
}

// The planner remembers which modifiers it has pressed between calls, so the calls here build on
// each other and their order matters.
TEST(KeyStrokePlanner, HeldShortcutStaysBracketedByItsModifiers) {
  KeyStrokePlanner planner;
  const uint64_t shiftCommand = ModifierFlags::kShift | ModifierFlags::kCommand;
  EXPECT_EQ(planner.key(2, true, shiftCommand),
            (std::vector<T>{{KEY_LEFTSHIFT, true}, {KEY_LEFTMETA, true}, {KEY_D, true}}));
  // A plain key in between neither presses nor releases the held modifiers.
  EXPECT_EQ(planner.key(36, true, 0), (std::vector<T>{{KEY_ENTER, true}}));
  EXPECT_EQ(planner.key(36, false, 0), (std::vector<T>{{KEY_ENTER, false}}));
  // The key goes up before its modifiers, so it is never seen held without them.
  EXPECT_EQ(planner.key(2, false, shiftCommand),
            (std::vector<T>{{KEY_D, false}, {KEY_LEFTMETA, false}, {KEY_LEFTSHIFT, false}}));
  // Nothing is held any more: a key-up with flags releases only the key.
  EXPECT_EQ(planner.key(2, false, shiftCommand), (std::vector<T>{{KEY_D, false}}));
}

TEST(KeyStrokePlanner, FnChangesOnItsOwn) {
  KeyStrokePlanner planner;
  // Only a change against the remembered state gives a transition, so repeating the same flags
  // gives an empty list.
  EXPECT_EQ(planner.flagsChanged(63, ModifierFlags::kFn), (std::vector<T>{{KEY_FN, true}}));
  EXPECT_EQ(planner.flagsChanged(63, ModifierFlags::kFn), (std::vector<T>{})) << "already down";
  EXPECT_EQ(planner.flagsChanged(63, 0), (std::vector<T>{{KEY_FN, false}}));
  EXPECT_EQ(planner.flagsChanged(63, 0), (std::vector<T>{}));
  EXPECT_EQ(planner.flagsChanged(2, ModifierFlags::kFn), (std::vector<T>{})) << "not a modifier";
}

TEST(KeyStrokePlanner, KeyWithoutMappingGivesNothingAndPressesNoModifier) {
  KeyStrokePlanner planner;
  EXPECT_TRUE(planner.key(52, true, ModifierFlags::kControl).empty());
  // Control appears as a fresh press, which shows that the unmapped key before did not leave it
  // remembered as held.
  EXPECT_EQ(planner.key(2, true, ModifierFlags::kControl),
            (std::vector<T>{{KEY_LEFTCTRL, true}, {KEY_D, true}}));
}

}  // namespace
}  // namespace quorell
