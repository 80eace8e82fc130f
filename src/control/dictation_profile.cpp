// Reading and writing profiles as JSON. Required keys must be present with the right type;
// optional keys may be missing or null, and keys nobody knows are ignored.
#include "control/dictation_profile.hpp"

#include <limits>
#include <nlohmann/json.hpp>

namespace quorell {
namespace {

using Json = nlohmann::json;

std::optional<Json> parse(ByteView data) {
  // With exceptions off, malformed text comes back as a discarded value, which the next line turns
  // into nullopt.
  Json json = Json::parse(data.begin(), data.end(), nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) return std::nullopt;
  return json;
}

std::optional<uint64_t> unsignedValue(const Json& value, uint64_t max) {
  // The parser stores non-negative integers as unsigned, so parsed data normally takes this
  // branch; the signed one below covers values built in code. A negative number or a fraction,
  // even 3.0, fails both.
  if (value.is_number_unsigned()) {
    auto number = value.get<uint64_t>();
    if (number <= max) return number;
    return std::nullopt;
  }
  if (value.is_number_integer() && value.get<int64_t>() >= 0) {
    auto number = static_cast<uint64_t>(value.get<int64_t>());
    if (number <= max) return number;
  }
  return std::nullopt;
}

// The value of a key that may be missing or null; null for both.
const Json* optionalMember(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  // The pointer leads into the caller's object and is valid only while that object lives
  // unchanged.
  return &*it;
}

std::optional<Shortcut> shortcutFromJson(const Json& json) {
  if (!json.is_object()) return std::nullopt;
  auto keyCode = json.find("keyCode");
  auto flags = json.find("flags");
  auto label = json.find("label");
  if (keyCode == json.end() || flags == json.end() || label == json.end()) return std::nullopt;
  Shortcut shortcut;
  // The limit makes the narrowing cast below lossless: 65535 is accepted, while 65536 rejects the
  // whole shortcut instead of wrapping to key 0.
  auto code = unsignedValue(*keyCode, std::numeric_limits<uint16_t>::max());
  auto bits = unsignedValue(*flags, std::numeric_limits<uint64_t>::max());
  if (!code || !bits || !label->is_string()) return std::nullopt;
  shortcut.keyCode = static_cast<uint16_t>(*code);
  shortcut.flags = *bits;
  shortcut.label = label->get<std::string>();
  if (const Json* taps = optionalMember(json, "taps")) {
    if (!taps->is_number_integer()) return std::nullopt;
    // An unsigned value also counts as an integer, so one above the int64 maximum has to be turned
    // away here, before the conversion would make it negative. Small, zero and negative counts are
    // kept as given.
    if (taps->is_number_unsigned() &&
        taps->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return std::nullopt;
    }
    shortcut.taps = taps->get<int64_t>();
  }
  return shortcut;
}

// The result tells whether the member was acceptable, not whether it was there: missing or null
// returns true and leaves `out` untouched, and only a wrong type returns false.
bool optionalString(const Json& object, const char* key, std::optional<std::string>& out) {
  const Json* value = optionalMember(object, key);
  if (!value) return true;
  if (!value->is_string()) return false;
  out = value->get<std::string>();
  return true;
}

std::optional<DictationProfile> profileFromJson(const Json& json) {
  if (!json.is_object()) return std::nullopt;
  auto id = json.find("id");
  auto name = json.find("name");
  auto mode = json.find("mode");
  // Presence is checked before the types because an end iterator must not be dereferenced.
  if (id == json.end() || name == json.end() || mode == json.end()) return std::nullopt;
  if (!id->is_string() || !name->is_string() || !mode->is_string()) return std::nullopt;
  DictationProfile profile;
  auto uuid = Uuid::parse(id->get<std::string>());
  auto dictationMode = dictationModeFromText(mode->get<std::string>());
  if (!uuid || !dictationMode) return std::nullopt;
  profile.id = *uuid;
  profile.name = name->get<std::string>();
  profile.mode = *dictationMode;
  if (const Json* shortcut = optionalMember(json, "shortcut")) {
    profile.shortcut = shortcutFromJson(*shortcut);
    // A shortcut that is present but unreadable fails the whole profile, so it never loads as one
    // that silently presses nothing.
    if (!profile.shortcut) return std::nullopt;
  }
  // The stored key differs from the field's name; profileToJson writes the same key, and the two
  // must stay in step or saved profiles lose their application.
  if (!optionalString(json, "appBundleID", profile.appEntryID)) return std::nullopt;
  if (!optionalString(json, "appName", profile.appName)) return std::nullopt;
  if (const Json* builtIn = optionalMember(json, "builtIn")) {
    if (!builtIn->is_boolean()) return std::nullopt;
    profile.builtIn = builtIn->get<bool>();
  }
  return profile;
}

Json shortcutToJson(const Shortcut& shortcut) {
  Json json = {{"keyCode", shortcut.keyCode}, {"flags", shortcut.flags}, {"label", shortcut.label}};
  // An absent count is left out rather than written as 1, so a decoded shortcut compares equal to
  // the one that was encoded.
  if (shortcut.taps) json["taps"] = *shortcut.taps;
  return json;
}

Json profileToJson(const DictationProfile& profile) {
  Json json = {
      {"id", profile.id.text()}, {"name", profile.name}, {"mode", dictationModeText(profile.mode)}};
  if (profile.shortcut) json["shortcut"] = shortcutToJson(*profile.shortcut);
  if (profile.appEntryID) json["appBundleID"] = *profile.appEntryID;
  if (profile.appName) json["appName"] = *profile.appName;
  // An explicit false is written too, because equality between profiles tells false from absent.
  if (profile.builtIn) json["builtIn"] = *profile.builtIn;
  return json;
}

}  // namespace

std::optional<DictationMode> dictationModeFromText(std::string_view text) {
  if (text == "tap") return DictationMode::tap;
  if (text == "hold") return DictationMode::hold;
  return std::nullopt;
}

const char* dictationModeText(DictationMode mode) {
  return mode == DictationMode::hold ? "hold" : "tap";
}

std::optional<Bytes> encodeDictationProfiles(const std::vector<DictationProfile>& profiles) {
  // Starting from an explicit array makes an empty list come out as [] and not as null, which
  // decoding would refuse.
  Json array = Json::array();
  for (const auto& profile : profiles) array.push_back(profileToJson(profile));
  // Dumping rejects text that is not well-formed UTF-8 instead of writing a broken file.
  std::string text;
  try {
    text = array.dump();
  } catch (const Json::exception&) {
    return std::nullopt;
  }
  return toBytes(text);
}

std::optional<std::vector<DictationProfile>> decodeDictationProfiles(ByteView data) {
  auto json = parse(data);
  // An empty array is a valid result here, an empty vector; the profile store's load treats that
  // the same as unreadable data.
  if (!json || !json->is_array()) return std::nullopt;
  std::vector<DictationProfile> profiles;
  profiles.reserve(json->size());
  for (const auto& element : *json) {
    auto profile = profileFromJson(element);
    // One unreadable profile discards the list, and load then falls back to the older single
    // shortcut.
    if (!profile) return std::nullopt;
    profiles.push_back(std::move(*profile));
  }
  return profiles;
}

std::optional<Shortcut> decodeShortcut(ByteView data) {
  auto json = parse(data);
  if (!json) return std::nullopt;
  return shortcutFromJson(*json);
}

}  // namespace quorell
