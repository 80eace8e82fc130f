// Labels are the modifier symbols, a blank and the key's name: "⇧⌘ D", "⌃ Space", "↩".
#include "control/shortcut_conversion.hpp"

#include <array>
#include <utility>

#include "platform/base/text_case.hpp"
#include "platform/key_event_poster.hpp"

namespace quorell {
namespace {

// Builds a Shortcut from a recorded key-down. shortcutFromEvent masks the flags, takes the key's
// name from a fixed table or else from the typed characters, and puts the modifier symbols in
// front. Both tables are constant, so calls share no changing state.
struct Modifier {
  uint64_t flag;
  const char* symbol;
};

// Table order is label order: modifierSymbols appends in one pass and never sorts.
constexpr std::array<Modifier, 5> kModifiers{{
    {ModifierFlags::kControl, "⌃"},
    {ModifierFlags::kOption, "⌥"},
    {ModifierFlags::kShift, "⇧"},
    {ModifierFlags::kCommand, "⌘"},
    {ModifierFlags::kFn, "fn"},
}};

constexpr std::array<std::pair<uint16_t, const char*>, 17> kKeyNames{{
    {36, "↩"},
    {48, "⇥"},
    {49, "Space"},
    {51, "⌫"},
    {53, "Esc"},
    {122, "F1"},
    {120, "F2"},
    {99, "F3"},
    {118, "F4"},
    {96, "F5"},
    {97, "F6"},
    {98, "F7"},
    {100, "F8"},
    {101, "F9"},
    {109, "F10"},
    {103, "F11"},
    {111, "F12"},
}};

}  // namespace

std::string modifierSymbols(uint64_t flags) {
  std::string text;
  for (const auto& modifier : kModifiers) {
    if (flags & modifier.flag) text += modifier.symbol;
  }
  return text;
}

std::optional<std::string> keyName(uint16_t keyCode) {
  for (const auto& [code, name] : kKeyNames) {
    if (code == keyCode) return std::string(name);
  }
  return std::nullopt;
}

Shortcut shortcutFromEvent(const KeyDownEvent& event) {
  Shortcut shortcut;
  shortcut.keyCode = event.keyCode;
  // Bits such as caps lock go before storing, so the same shortcut gives equal flags whether or
  // not caps lock is on.
  shortcut.flags = event.modifierFlags & ModifierFlags::kAll;
  std::string name = keyName(event.keyCode).value_or(upperCased(event.charactersIgnoringModifiers));
  // A key with neither a table name nor characters still gets a visible label, such as "⌘ ?".
  if (name.empty()) name.push_back('?');
  std::string modifiers = modifierSymbols(shortcut.flags);
  shortcut.label = modifiers.empty() ? name : modifiers + " " + name;
  return shortcut;
}

}  // namespace quorell
