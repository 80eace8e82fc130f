/*
 * Turns lists of running or installed applications into sorted menu items, and a picked item or
 * .desktop file into an AppChoice. Running applications go through runningItems() and
 * pickRunning(), installed ones through installedItems(), filterByName() and pickInstalled(), and
 * a file through pickFromFolder(), which derives the ID from the path. The functions keep no state
 * between calls, and reading an entry's name is left to a function passed in.
 */
#include "ui/app_chooser_model.hpp"

#include <algorithm>
#include <filesystem>

#include "model/app_model.hpp"
#include "platform/base/text.hpp"
#include "platform/base/text_case.hpp"

namespace quorell {

std::vector<AppMenuItem> AppChooserModel::runningItems(
    const std::vector<RunningApplication>& running, const NameLess& less) {
  std::vector<AppMenuItem> items;
  for (const auto& application : running) {
    if (!application.isRegular || !application.desktopEntryID) continue;
    if (application.desktopEntryID->empty()) continue;
    if (*application.desktopEntryID == AppModel::kOwnDesktopEntryID) continue;
    // An application without a name is still listed, under kNoName, which pickRunning() recognises
    // later.
    const std::string name = application.displayName && !application.displayName->empty()
                                 ? *application.displayName
                                 : kNoName;
    items.push_back({*application.desktopEntryID, name});
  }
  // Stable, so items whose names compare equal keep the order they had in the input.
  std::stable_sort(items.begin(), items.end(),
                   [&less](const AppMenuItem& a, const AppMenuItem& b) { return less(a.name, b.name); });
  return items;
}

std::string AppChooserModel::label(const AppChoice& choice, const std::string& placeholder) {
  return choice.appName ? *choice.appName : placeholder;
}

AppChoice AppChooserModel::pickRunning(const AppMenuItem& item) {
  AppChoice choice;
  choice.entryID = item.entryID;
  // The "?" is for display only. Leaving appName unset makes label() show its placeholder instead.
  if (item.name != kNoName) choice.appName = item.name;
  return choice;
}

// "/usr/share/applications/games/chess.desktop" has the relative path "games/chess.desktop" and
// gives "games-chess". With two "applications" folders in the path, the one nearest the file
// counts.
std::optional<std::string> AppChooserModel::desktopEntryID(const std::string& path) {
  // Works on the text alone: "." and ".." are resolved without touching the disk, and symbolic
  // links are not followed.
  const std::filesystem::path file = std::filesystem::path(path).lexically_normal();
  // A file named just ".desktop" has no extension by the filesystem library's rules, so it is
  // refused here too.
  if (file.extension() != ".desktop") return std::nullopt;
  // The innermost "applications" folder above the file is the one the ID is relative to.
  std::filesystem::path base;
  // The walk ends at an empty path for relative input, or at the root, which is its own parent.
  for (auto at = file.parent_path(); !at.empty() && at != at.parent_path(); at = at.parent_path()) {
    if (at.filename() == "applications") {
      base = at;
      break;
    }
  }
  if (base.empty()) return std::nullopt;
  std::string id = file.lexically_relative(base).string();
  id.resize(id.size() - std::string(".desktop").size());
  if (id.empty()) return std::nullopt;
  std::replace(id.begin(), id.end(), '/', '-');
  return id;
}

std::string AppChooserModel::withoutAppSuffixes(std::string name) {
  static const std::string kSuffix = ".app";
  // The search resumes where the text was cut, because what followed has moved there:
  // "Notes.app.app" becomes "Notes.app", then "Notes".
  for (size_t at = name.find(kSuffix); at != std::string::npos; at = name.find(kSuffix, at)) {
    name.erase(at, kSuffix.size());
  }
  return name;
}

std::optional<AppChoice> AppChooserModel::pickFromFolder(const std::string& path,
                                                         const EntryNameReader& readName) {
  const auto id = desktopEntryID(path);
  // Without an ID the file is never read. A missing reader counts as a failure, since calling an
  // empty std::function would throw.
  if (!id || !readName) return std::nullopt;
  const auto name = readName(path);
  if (!name) return std::nullopt;
  AppChoice choice;
  choice.entryID = *id;
  choice.appName = withoutAppSuffixes(*name);
  return choice;
}

std::vector<InstalledItem> AppChooserModel::installedItems(
    const std::vector<InstalledApplication>& installed, const NameLess& less) {
  std::vector<InstalledItem> items;
  for (const auto& application : installed) {
    if (application.hidden || application.noDisplay) continue;
    if (application.desktopEntryID.empty()) continue;
    if (application.desktopEntryID == AppModel::kOwnDesktopEntryID) continue;
    // A name is what the list is searched by; an entry without one cannot be found or told apart.
    const std::string name = withoutAppSuffixes(trimWhitespace(application.name));
    // Checked after trimming and suffix removal, so a name of only spaces or only ".app" is left
    // out as well.
    if (name.empty()) continue;
    items.push_back({application.desktopEntryID, name, application.icon});
  }
  std::stable_sort(items.begin(), items.end(), [&less](const InstalledItem& a, const InstalledItem& b) {
    return less(a.name, b.name);
  });
  return items;
}

std::vector<InstalledItem> AppChooserModel::filterByName(const std::vector<InstalledItem>& items,
                                                         const std::string& query) {
  // Spaces around the query are ignored, but those inside it must match.
  const std::string wanted = trimWhitespace(query);
  if (wanted.empty()) return items;
  std::vector<InstalledItem> out;
  for (const auto& item : items) {
    if (containsIgnoringCase(item.name, wanted)) out.push_back(item);
  }
  return out;
}

AppChoice AppChooserModel::pickInstalled(const InstalledItem& item) {
  AppChoice choice;
  choice.entryID = item.entryID;
  choice.appName = item.name;
  return choice;
}

}  // namespace quorell
