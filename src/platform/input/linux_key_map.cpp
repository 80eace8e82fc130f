// The key table follows the positions of the keys on a US keyboard.
#include "platform/input/linux_key_map.hpp"

#include <linux/input-event-codes.h>

#include <array>
#include <utility>

#include "platform/key_event_poster.hpp"

namespace quorell {
namespace {

// Pairs of key code and Linux code, searched from the front in both directions, so a value
// repeated on either side would hide the later pair. Codes may be missing, as 52 and 66 are, and
// those have no key. The uinput device enables keys only for codes 0 to 127, so a pair added above
// that range would map here but not be announced by the device.
constexpr std::pair<uint16_t, uint16_t> kKeys[] = {
    {0, KEY_A},          {1, KEY_S},           {2, KEY_D},           {3, KEY_F},
    {4, KEY_H},          {5, KEY_G},           {6, KEY_Z},           {7, KEY_X},
    {8, KEY_C},          {9, KEY_V},           {10, KEY_102ND},      {11, KEY_B},
    {12, KEY_Q},         {13, KEY_W},          {14, KEY_E},          {15, KEY_R},
    {16, KEY_Y},         {17, KEY_T},          {18, KEY_1},          {19, KEY_2},
    {20, KEY_3},         {21, KEY_4},          {22, KEY_6},          {23, KEY_5},
    {24, KEY_EQUAL},     {25, KEY_9},          {26, KEY_7},          {27, KEY_MINUS},
    {28, KEY_8},         {29, KEY_0},          {30, KEY_RIGHTBRACE}, {31, KEY_O},
    {32, KEY_U},         {33, KEY_LEFTBRACE},  {34, KEY_I},          {35, KEY_P},
    {36, KEY_ENTER},     {37, KEY_L},          {38, KEY_J},          {39, KEY_APOSTROPHE},
    {40, KEY_K},         {41, KEY_SEMICOLON},  {42, KEY_BACKSLASH},  {43, KEY_COMMA},
    {44, KEY_SLASH},     {45, KEY_N},          {46, KEY_M},          {47, KEY_DOT},
    {48, KEY_TAB},       {49, KEY_SPACE},      {50, KEY_GRAVE},      {51, KEY_BACKSPACE},
    {53, KEY_ESC},       {54, KEY_RIGHTMETA},  {55, KEY_LEFTMETA},   {56, KEY_LEFTSHIFT},
    {57, KEY_CAPSLOCK},  {58, KEY_LEFTALT},    {59, KEY_LEFTCTRL},   {60, KEY_RIGHTSHIFT},
    {61, KEY_RIGHTALT},  {62, KEY_RIGHTCTRL},  {63, KEY_FN},         {64, KEY_F17},
    {65, KEY_KPDOT},     {67, KEY_KPASTERISK}, {69, KEY_KPPLUS},     {71, KEY_NUMLOCK},
    {72, KEY_VOLUMEUP},  {73, KEY_VOLUMEDOWN}, {74, KEY_MUTE},       {75, KEY_KPSLASH},
    {76, KEY_KPENTER},   {78, KEY_KPMINUS},    {79, KEY_F18},        {80, KEY_F19},
    {81, KEY_KPEQUAL},   {82, KEY_KP0},        {83, KEY_KP1},        {84, KEY_KP2},
    {85, KEY_KP3},       {86, KEY_KP4},        {87, KEY_KP5},        {88, KEY_KP6},
    {89, KEY_KP7},       {90, KEY_F20},        {91, KEY_KP8},        {92, KEY_KP9},
    {96, KEY_F5},        {97, KEY_F6},         {98, KEY_F7},         {99, KEY_F3},
    {100, KEY_F8},       {101, KEY_F9},        {103, KEY_F11},       {105, KEY_F13},
    {106, KEY_F16},      {107, KEY_F14},       {109, KEY_F10},       {111, KEY_F12},
    {113, KEY_F15},      {114, KEY_INSERT},    {115, KEY_HOME},      {116, KEY_PAGEUP},
    {117, KEY_DELETE},   {118, KEY_F4},        {119, KEY_END},       {120, KEY_F2},
    {121, KEY_PAGEDOWN}, {122, KEY_F1},        {123, KEY_LEFT},      {124, KEY_RIGHT},
    {125, KEY_DOWN},     {126, KEY_UP},
};

struct Modifier {
  uint64_t flag;
  uint16_t linuxKey;
};

// Press order; releases go the other way.
constexpr std::array<Modifier, 5> kModifiers{{
    {ModifierFlags::kControl, KEY_LEFTCTRL},
    {ModifierFlags::kOption, KEY_LEFTALT},
    {ModifierFlags::kShift, KEY_LEFTSHIFT},
    {ModifierFlags::kCommand, KEY_LEFTMETA},
    {ModifierFlags::kFn, KEY_FN},
}};

}  // namespace

// Absence has to be nullopt and not 0, because 0 is itself a valid key code, the one for KEY_A.
std::optional<uint16_t> linuxKeyFor(uint16_t keyCode) {
  for (const auto& [code, key] : kKeys) {
    if (code == keyCode) return key;
  }
  return std::nullopt;
}

// The main and keypad keys stay distinct: KEY_ENTER gives 36 and KEY_KPENTER gives 76.
std::optional<uint16_t> keyCodeForLinuxKey(uint16_t linuxKey) {
  for (const auto& [code, key] : kKeys) {
    if (key == linuxKey) return code;
  }
  return std::nullopt;
}

// Left and right keys share one flag, so 56 and 60 both give kShift. Caps Lock, 57, has a key in
// the table but gives 0 here, and flagsChanged therefore ignores it.
uint64_t modifierFlagOfKey(uint16_t keyCode) {
  switch (keyCode) {
    case 54:
    case 55:
      return ModifierFlags::kCommand;
    case 56:
    case 60:
      return ModifierFlags::kShift;
    case 58:
    case 61:
      return ModifierFlags::kOption;
    case 59:
    case 62:
      return ModifierFlags::kControl;
    case 63:
      return ModifierFlags::kFn;
    default:
      return 0;
  }
}

std::optional<uint8_t> xKeyFor(uint16_t linuxKey) {
  // The sum is computed as int, so it cannot wrap around in 16 bits. Linux code 247 is the last
  // one accepted, giving 255; 248 is refused, since 256 would not fit the result.
  if (linuxKey + 8 > 255) return std::nullopt;
  return static_cast<uint8_t>(linuxKey + 8);
}

// With nothing held, code 8 down with kShift and kCommand gives left Shift down, left Super down,
// C down; the key-up with the same flags gives C up, left Super up, left Shift up. A key-up
// releases just the modifiers named in its own flags, so a caller has to repeat those of the
// key-down, or the ones left out stay held.
std::vector<KeyTransition> KeyStrokePlanner::key(uint16_t keyCode, bool down, uint64_t flags) {
  std::vector<KeyTransition> out;
  auto key = linuxKeyFor(keyCode);
  // Returning before held_ is touched means an unmapped key never leaves a modifier pressed.
  if (!key) return out;
  if (down) {
    for (const auto& modifier : kModifiers) {
      // A modifier already held, by an earlier key or by flagsChanged, is not pressed a second
      // time.
      if ((flags & modifier.flag) && !(held_ & modifier.flag)) {
        out.push_back({modifier.linuxKey, true});
        held_ |= modifier.flag;
      }
    }
    out.push_back({*key, true});
  } else {
    // The key goes up before its modifiers, so it is not seen down without them.
    out.push_back({*key, false});
    for (auto it = kModifiers.rbegin(); it != kModifiers.rend(); ++it) {
      if ((flags & it->flag) && (held_ & it->flag)) {
        out.push_back({it->linuxKey, false});
        held_ &= ~it->flag;
      }
    }
  }
  return out;
}

std::vector<KeyTransition> KeyStrokePlanner::flagsChanged(uint16_t keyCode, uint64_t flags) {
  auto key = linuxKeyFor(keyCode);
  uint64_t flag = modifierFlagOfKey(keyCode);
  if (!key || flag == 0) return {};
  bool down = (flags & flag) != 0;
  // A report that agrees with held_ yields nothing: 56 with kShift set, sent twice, presses left
  // Shift once.
  if (down == ((held_ & flag) != 0)) return {};
  // Recording the change here lets a following key-down with the same flag skip that modifier.
  held_ = down ? (held_ | flag) : (held_ & ~flag);
  return {{*key, down}};
}

}  // namespace quorell
