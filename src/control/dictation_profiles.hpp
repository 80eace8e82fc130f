// The profile store: the list of dictation profiles, the selection and the list version the
// device is sent, kept in the user defaults.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "control/dictation_profile.hpp"
#include "link/payloads.hpp"
#include "platform/base/uuid.hpp"
#include "platform/observable.hpp"
#include "platform/user_defaults.hpp"
#include "platform/workspace.hpp"

namespace quorell {

// Main thread only.
class DictationProfiles {
 public:
  static constexpr const char* kProfilesKey = "dictationProfiles";
  static constexpr const char* kSelectedKey = "dictationProfileSelected";
  static constexpr const char* kShortcutKey = "dictationShortcut";
  static constexpr const char* kModeKey = "dictationMode";
  static constexpr const char* kBuiltInName = "Только микрофон";
  static constexpr const char* kFormerBuiltInName = "Диктовка macOS";
  static constexpr const char* kMigratedName = "Claude";
  static constexpr const char* kNewName = "Новый";

  // Loads the list and the selection from `defaults` (the older single-shortcut layout too).
  DictationProfiles(UserDefaults& defaults, Workspace& workspace);
  DictationProfiles(const DictationProfiles&) = delete;
  DictationProfiles& operator=(const DictationProfiles&) = delete;

  // Called at the end of every save.
  std::function<void()> onProfilesChange;

  const std::vector<DictationProfile>& profiles() const { return profiles_.get(); }
  const std::optional<Uuid>& selectedID() const { return selectedID_.get(); }
  uint8_t profilesVersion() const { return profilesVersion_.get(); }
  void observeProfiles(Observable<std::vector<DictationProfile>>::Observer observer);
  void observeSelectedID(Observable<std::optional<Uuid>>::Observer observer);
  void observeProfilesVersion(Observable<uint8_t>::Observer observer);

  // Each saves when the value differs from the current one. A list is stored as given.
  void setProfiles(std::vector<DictationProfile> profiles);
  void setSelectedID(std::optional<Uuid> id);
  void save();

  std::optional<DictationProfile> selectedProfile() const;
  int64_t selectedIndex() const;
  ProfileList profileList() const;
  void addProfile();
  void deleteProfile(const Uuid& id);
  void selectProfileAt(int64_t index);

  std::optional<std::string> resolvedEntryID(const DictationProfile& profile) const;
  bool isFrontmost(const DictationProfile& profile) const;
  void bringToFront(const DictationProfile& profile);

  static std::vector<DictationProfile> normalizeProfiles(std::vector<DictationProfile> list);
  static std::optional<Uuid> matchProfile(const std::optional<std::string>& entryID,
                                          const std::optional<std::string>& appName,
                                          const std::optional<std::string>& ownEntryID,
                                          const std::vector<DictationProfile>& list);
  static std::optional<Shortcut> knownShortcut(const std::optional<std::string>& entryID);

 private:
  void load();

  UserDefaults& defaults_;
  Workspace& workspace_;
  Observable<std::vector<DictationProfile>> profiles_;
  Observable<std::optional<Uuid>> selectedID_;
  Observable<uint8_t> profilesVersion_;
};

}  // namespace quorell
