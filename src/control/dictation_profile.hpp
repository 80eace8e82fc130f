// Dictation profiles as values, and their stored JSON form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/bytes.hpp"
#include "platform/base/uuid.hpp"

namespace quorell {

struct Shortcut {
  uint16_t keyCode = 0;
  uint64_t flags = 0;
  std::string label;
  std::optional<int64_t> taps;  // absent or below 2: pressed once
  bool operator==(const Shortcut&) const = default;
};

enum class DictationMode { tap, hold };

struct DictationProfile {
  Uuid id;
  std::string name;
  std::optional<Shortcut> shortcut;  // absent: dictation presses nothing
  DictationMode mode = DictationMode::tap;
  std::optional<std::string> appEntryID;
  std::optional<std::string> appName;  // for the app chooser only; matching never reads it
  std::optional<bool> builtIn;
  bool operator==(const DictationProfile&) const = default;

  bool isBuiltIn() const { return builtIn.value_or(false); }
};

// "tap" / "hold"; any other text is no mode.
std::optional<DictationMode> dictationModeFromText(std::string_view text);
const char* dictationModeText(DictationMode mode);

// The JSON array of profile objects, absent optionals left out. nullopt when a text is not
// well-formed UTF-8 and so cannot be written as JSON.
std::optional<Bytes> encodeDictationProfiles(const std::vector<DictationProfile>& profiles);
// nullopt unless the data is a JSON array whose every element is a readable profile.
std::optional<std::vector<DictationProfile>> decodeDictationProfiles(ByteView data);
// One shortcut object (the older single-shortcut layout).
std::optional<Shortcut> decodeShortcut(ByteView data);

}  // namespace quorell
