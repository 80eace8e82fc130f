// Installed applications' icons and names, found by identifier through their desktop entries.
#pragma once

#include <QIcon>
#include <optional>
#include <string>

#include "platform/workspace.hpp"

namespace quorell {

// The icon (from the desktop entry's Icon= through QIcon::fromTheme or an absolute path) of an
// installed application found by its identifier; none when it cannot be located or read.
std::optional<QIcon> applicationIcon(Workspace& workspace, const std::string& entryID);
// The entry's Name; none when the application cannot be located or read.
std::optional<std::string> applicationDisplayName(Workspace& workspace, const std::string& entryID);
// The Name of the application entry in a .desktop file; none when it is unreadable or not a
// launchable application.
std::optional<std::string> desktopEntryName(const std::string& path);

}  // namespace quorell
