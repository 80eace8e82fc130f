/*
 * Carries chosen settings over from the former domain into the current one, once. migrate() gets
 * the old store through a callback, for which readFrom() can supply the result, and copies key by
 * key.
 */
#include "app/former_settings.hpp"

#include <system_error>

#include "platform/base/json_user_defaults.hpp"

namespace quorell {
namespace {

// Copies `key` keeping its type; false when `from` holds no value of a known type under it.
bool copyValue(const UserDefaults& from, UserDefaults& to, const std::string& key) {
  if (auto flag = from.boolean(key)) {
    to.setBoolean(key, *flag);
    return true;
  }
  if (auto text = from.text(key)) {
    to.setText(key, *text);
    return true;
  }
  if (auto data = from.data(key)) {
    to.setData(key, *data);
    return true;
  }
  return false;
}

}  // namespace

void FormerSettings::migrate(UserDefaults& current, const Reader& readFormer) {
  if (current.boolean(kCheckedKey).value_or(false)) return;
  current.setBoolean(kCheckedKey, true);
  // Calling an empty std::function would throw, so a missing reader counts as no former settings.
  const std::unique_ptr<UserDefaults> former = readFormer ? readFormer() : nullptr;
  if (!former) return;
  for (const char* key : kImportedKeys) {
    if (current.has(key)) continue;
    copyValue(*former, current, key);
  }
}

std::unique_ptr<UserDefaults> FormerSettings::readFrom(const std::filesystem::path& directory) {
  // With an error code, exists() returns false instead of throwing, so a directory that cannot be
  // examined also gives null.
  std::error_code error;
  const std::string domain = kFormerDomain;
  if (!std::filesystem::exists(directory / (domain + ".json"), error)) return nullptr;
  return std::make_unique<JsonUserDefaults>(domain, directory);
}

}  // namespace quorell
