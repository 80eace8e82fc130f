// Installed applications as the desktop knows them: the .desktop files under the XDG data
// directories, found by desktop-entry ID, window class or executable, and launched.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/workspace.hpp"

namespace quorell {

struct DesktopEntry {
  std::string id;  // the desktop-file ID without ".desktop": "org.gnome.TextEditor"
  std::filesystem::path path;
  std::string name;
  std::optional<std::string> startupWMClass;
  std::string exec;
  // TryExec=: the program whose absence hides the entry, often the one Exec's wrapper starts.
  std::optional<std::string> tryExec;
  std::vector<std::string> categories;
  // Icon=: a theme icon name or an absolute file.
  std::optional<std::string> icon;
  // NoDisplay=true: installed, but kept out of menus.
  bool noDisplay = false;
  bool operator==(const DesktopEntry&) const = default;
};

// Reads the directories afresh on every lookup (applications come and go while we run).
class DesktopEntries {
 public:
  // `applicationDirectories` in precedence order: an ID found in an earlier one hides the
  // same ID in later ones.
  explicit DesktopEntries(std::vector<std::filesystem::path> applicationDirectories);

  // $XDG_DATA_HOME/applications, then each of $XDG_DATA_DIRS (default /usr/local/share and
  // /usr/share) with /applications.
  static std::vector<std::filesystem::path> defaultDirectories();

  std::optional<DesktopEntry> byId(const std::string& id) const;
  // byId's answer from only the files the ID can name ("a-b" is a-b.desktop or a/b.desktop in
  // each directory), without reading every entry: for callers that ask often.
  std::optional<DesktopEntry> byIdDirectly(const std::string& id) const;
  // The entry whose StartupWMClass is the window's class or instance, else the entry whose
  // ID (or its last dot-separated part) equals either, ignoring ASCII case.
  std::optional<DesktopEntry> byWindowClass(const std::string& instance,
                                            const std::string& className) const;
  // The entry whose Exec program has this file name.
  std::optional<DesktopEntry> byExecutable(const std::string& fileName) const;

  // The application entry in a .desktop file's text; nullopt for anything that is not a
  // launchable application (other types, Hidden, no Exec).
  static std::optional<DesktopEntry> parse(std::string_view text);
  // Exec's arguments with quoting undone and field codes (%f, %U, ...) dropped.
  static std::vector<std::string> execArguments(const std::string& exec);
  // Starts the entry's program detached from this process; false when it could not start.
  static bool launch(const DesktopEntry& entry);

  // What every workspace answers for locating and launching: the path of the entry of an ID,
  // and starting the application of such a file (false when it is not a launchable entry).
  std::optional<std::string> location(const std::string& id) const;
  static bool launchFile(const std::string& location);
  // What every workspace answers for its installed applications: each launchable entry once,
  // the earlier directory's where an ID is found twice.
  std::vector<InstalledApplication> applications() const;

 private:
  std::vector<DesktopEntry> all() const;

  std::vector<std::filesystem::path> directories_;
};

}  // namespace quorell
