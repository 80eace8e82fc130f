/*
 * Finds an application's icon and display name in its desktop entry. An entry ID is first resolved
 * to a file path through the workspace, while desktopEntryName starts from a path. The entry is
 * read again on each call, and a step that fails gives none.
 */
#include "ui/widgets/application_icon.hpp"

#include <QFileInfo>

#include "platform/base/atomic_file.hpp"
#include "platform/desktop/desktop_entries.hpp"

namespace quorell {
namespace {

// Desktop entries are a few kilobytes; anything far larger is not one.
constexpr size_t kEntryLimit = 1 << 20;

std::optional<DesktopEntry> readEntry(const std::string& path) {
  auto text = readWholeFile(path, kEntryLimit);
  if (!text) return std::nullopt;
  return DesktopEntries::parse(*text);
}

std::optional<DesktopEntry> installedEntry(Workspace& workspace, const std::string& entryID) {
  auto location = workspace.applicationLocation(entryID);
  if (!location) return std::nullopt;
  return readEntry(*location);
}

}  // namespace

std::optional<QIcon> applicationIcon(Workspace& workspace, const std::string& entryID) {
  auto entry = installedEntry(workspace, entryID);
  if (!entry) return std::nullopt;
  QIcon icon;
  if (entry->icon) {
    const QString name = QString::fromStdString(*entry->icon);
    if (QFileInfo(name).isAbsolute()) {
      // A missing file leaves the icon null, so the generic one below gets its turn.
      if (QFileInfo::exists(name)) icon = QIcon(name);
    } else {
      icon = QIcon::fromTheme(name);
    }
  }
  // An installed application without a picture of its own still looks like one.
  if (icon.isNull()) icon = QIcon::fromTheme("application-x-executable");
  // Reached when the theme lacks the generic icon too; AppChooser then hides its label's icon and
  // puts a blank one in the menu.
  if (icon.isNull()) return std::nullopt;
  return icon;
}

std::optional<std::string> applicationDisplayName(Workspace& workspace,
                                                  const std::string& entryID) {
  auto entry = installedEntry(workspace, entryID);
  // An empty name counts as none here, but desktopEntryName returns it as it is.
  if (!entry || entry->name.empty()) return std::nullopt;
  return entry->name;
}

std::optional<std::string> desktopEntryName(const std::string& path) {
  auto entry = readEntry(path);
  if (!entry) return std::nullopt;
  return entry->name;
}

}  // namespace quorell
