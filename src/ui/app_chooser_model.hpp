// The application chooser's rules: the menu of running applications, the label, and the choice
// made from a desktop entry picked in a file dialog.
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
