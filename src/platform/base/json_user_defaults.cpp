/*
 * Holds settings in a map and mirrors them to one JSON file. The constructor decodes the file
 * once, the getters answer from the map alone, and a change re-encodes the whole map and replaces
 * the file before the lock is let go. decodeValue and encode must agree on the tagged object that
 * carries byte data.
 */
#include "platform/base/json_user_defaults.hpp"

#include <nlohmann/json.hpp>

#include "platform/base/atomic_file.hpp"
#include "platform/base/xdg_paths.hpp"

namespace quorell {

namespace {

constexpr size_t kMaxFileSize = 16 * 1024 * 1024;
constexpr mode_t kDirectoryMode = 0700;
constexpr mode_t kFileMode = 0600;

// A number, null, array or untagged object gives nullopt. The caller then skips the entry, so the
// next save writes the file without it.
std::optional<JsonUserDefaults::Value> decodeValue(const nlohmann::json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_string()) return value.get<std::string>();
  if (!value.is_object()) return std::nullopt;
  auto type = value.find("type");
  auto base64 = value.find("base64");
  // The order matters: both iterators are compared with end before they are dereferenced, and
  // get_ref below would throw on a value that is not a string.
  if (type == value.end() || base64 == value.end() || !base64->is_string() || *type != "data") {
    return std::nullopt;
  }
  Bytes bytes;
  if (!base64Decode(base64->get_ref<const std::string&>(), bytes)) return std::nullopt;
  return bytes;
}

}  // namespace

JsonUserDefaults::JsonUserDefaults(std::string domain,
                                   std::optional<std::filesystem::path> directory)
    : path_(directory.value_or(defaultDirectory()) / (domain + ".json")) {
  // No lock is needed while the object is still being constructed. If reading or decoding fails,
  // values_ simply stays empty.
  if (auto text = readWholeFile(path_, kMaxFileSize)) {
    if (auto values = decode(*text)) values_ = std::move(*values);
  }
}

std::filesystem::path JsonUserDefaults::defaultDirectory() { return configHome() / "quorell"; }

std::optional<JsonUserDefaults::Values> JsonUserDefaults::decode(std::string_view fileText) {
  nlohmann::json root = nlohmann::json::parse(fileText, nullptr, /*allow_exceptions=*/false);
  // With exceptions off, malformed text parses to a discarded value, which is no object either, so
  // damaged text and a top-level array leave here alike.
  if (!root.is_object()) return std::nullopt;
  Values values;
  for (const auto& [key, value] : root.items()) {
    if (auto decoded = decodeValue(value)) values.emplace(key, std::move(*decoded));
  }
  return values;
}

std::string JsonUserDefaults::encode(const Values& values) {
  nlohmann::json root = nlohmann::json::object();
  for (const auto& [key, value] : values) {
    if (const bool* flag = std::get_if<bool>(&value)) {
      root[key] = *flag;
    } else if (const std::string* text = std::get_if<std::string>(&value)) {
      root[key] = *text;
    } else {
      // Bytes is the one alternative left, so a new type in Value needs its own branch or std::get
      // throws here. The bytes 1, 2, 3 are stored as "AQID".
      root[key] = {{"type", "data"}, {"base64", base64Encode(std::get<Bytes>(value))}};
    }
  }
  // Text that is not UTF-8 cannot be written as JSON; the replacement character keeps the
  // rest of the file intact instead of failing the whole write.
  return root.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// A key held under another type gives nullopt, not a conversion. The value is copied while the
// lock is held, so callers never refer into the map.
template <typename T>
std::optional<T> JsonUserDefaults::get(const std::string& key) const {
  std::lock_guard guard(lock_);
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  if (const T* value = std::get_if<T>(&it->second)) return *value;
  return std::nullopt;
}

std::optional<bool> JsonUserDefaults::boolean(const std::string& key) const {
  return get<bool>(key);
}

std::optional<std::string> JsonUserDefaults::text(const std::string& key) const {
  return get<std::string>(key);
}

std::optional<Bytes> JsonUserDefaults::data(const std::string& key) const {
  return get<Bytes>(key);
}

bool JsonUserDefaults::has(const std::string& key) const {
  std::lock_guard guard(lock_);
  return values_.count(key) != 0;
}

// One lock spans the change and the save. save must not lock again, because std::mutex is not
// recursive.
void JsonUserDefaults::set(const std::string& key, Value value) {
  std::lock_guard guard(lock_);
  values_[key] = std::move(value);
  save();
}

void JsonUserDefaults::setBoolean(const std::string& key, bool value) { set(key, value); }

void JsonUserDefaults::setText(const std::string& key, const std::string& value) {
  set(key, value);
}

void JsonUserDefaults::setData(const std::string& key, ByteView value) {
  set(key, Bytes(value.begin(), value.end()));
}

void JsonUserDefaults::remove(const std::string& key) {
  std::lock_guard guard(lock_);
  // Removing an absent key changes nothing, so it neither rewrites nor creates the file.
  if (values_.erase(key) != 0) save();
}

void JsonUserDefaults::save() {
  // A failed write leaves the previous file in place; the values in memory stay authoritative
  // and the next change tries again.
  if (!makeDirectories(path_.parent_path(), kDirectoryMode)) return;
  replaceFileAtomically(path_, encode(values_), kFileMode);
}

}  // namespace quorell
