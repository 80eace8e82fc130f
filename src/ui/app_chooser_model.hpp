// The application chooser's rules: the menu of running applications, the label, the list of
// installed applications to search by name, and the choice made from a desktop entry.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/workspace.hpp"

namespace quorell {

// Which application a profile belongs to: its desktop-entry ID and its name.
struct AppChoice {
  std::optional<std::string> entryID;
  std::optional<std::string> appName;
  bool operator==(const AppChoice&) const = default;
};

struct AppMenuItem {
  std::string entryID;
  std::string name;
  bool operator==(const AppMenuItem&) const = default;
};

// An installed application as the "other application" list shows it.
struct InstalledItem {
  std::string entryID;
  std::string name;
  std::optional<std::string> icon;  // a theme icon name or an absolute file
  bool operator==(const InstalledItem&) const = default;
};

class AppChooserModel {
 public:
  static constexpr const char* kTooltip =
      "Приложение, которое выйдет вперёд, когда часы переключатся на этот профиль";
  static constexpr const char* kOther = "Другое…";
  static constexpr const char* kClear = "Не переключать приложение";
  static constexpr const char* kNoName = "?";
  static constexpr const char* kApplicationsFolder = "/usr/share/applications";

  // Orders names for people: the widget passes a locale-aware, case-insensitive comparison.
  using NameLess = std::function<bool(const std::string&, const std::string&)>;
  // The Name of the application entry in a .desktop file; none when the file cannot be read or
  // holds no launchable application.
  using EntryNameReader = std::function<std::optional<std::string>(const std::string& path)>;

  // Regular applications with an identifier, never this program, sorted by name.
  static std::vector<AppMenuItem> runningItems(const std::vector<RunningApplication>& running,
                                               const NameLess& less);
  static bool showsClear(const AppChoice& choice) { return choice.entryID.has_value(); }
  static std::string label(const AppChoice& choice, const std::string& placeholder);

  static AppChoice pickRunning(const AppMenuItem& item);

  static constexpr const char* kOtherTitle = "Выбор приложения";
  static constexpr const char* kSearchPlaceholder = "Поиск по названию";
  static constexpr const char* kNothingFound = "Ничего не найдено";
  // What the menu offers among installed applications: those meant to be shown (neither Hidden
  // nor NoDisplay), with an ID and a name, never this program, sorted by name.
  static std::vector<InstalledItem> installedItems(const std::vector<InstalledApplication>& installed,
                                                   const NameLess& less);
  // The items whose name holds the query ignoring case (in any script), in the same order;
  // every item when the query is blank.
  static std::vector<InstalledItem> filterByName(const std::vector<InstalledItem>& items,
                                                 const std::string& query);
  static AppChoice pickInstalled(const InstalledItem& item);
  // The choice for a desktop entry picked from a folder; none (nothing changes) when it cannot
  // be read or has no desktop-entry ID.
  static std::optional<AppChoice> pickFromFolder(const std::string& path,
                                                 const EntryNameReader& readName);
  static AppChoice clearApp() { return {}; }

  // The desktop-entry ID of a file below an "applications" folder: the path under it with '/'
  // turned into '-' and without ".desktop".
  static std::optional<std::string> desktopEntryID(const std::string& path);
  // `name` with every ".app" taken out.
  static std::string withoutAppSuffixes(std::string name);
};

}  // namespace quorell
