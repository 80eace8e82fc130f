// The one-time import of settings kept under the product's former name.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "platform/user_defaults.hpp"

namespace quorell {

class FormerSettings {
 public:
  // The former name's settings domain; its file sits next to ours.
  static constexpr const char* kFormerDomain = "local.pendarix.mac";
  static constexpr const char* kCheckedKey = "formerSettingsChecked";
  // What a user chose under the former name that still means the same today, in import order.
  static constexpr const char* kImportedKeys[] = {"dictationProfiles", "dictationProfileSelected",
                                                  "keepsDefaultMic", "sourceMicUID"};

  // Gives the former settings, or null when there are none.
  using Reader = std::function<std::unique_ptr<UserDefaults>()>;

  // Runs at most once per settings domain, even when nothing is found: the mark is stored
  // before anything is read. Each imported key is copied unchanged (same type, same value) only
  // when `current` has no value for it, so a choice made since is never overwritten.
  static void migrate(UserDefaults& current, const Reader& readFormer);

  // The former domain's file in `directory`, or null when that file does not exist (an empty or
  // damaged file still counts as former settings, holding nothing).
  static std::unique_ptr<UserDefaults> readFrom(const std::filesystem::path& directory);
};

}  // namespace quorell
