/*
 * Forwards application calls to DesktopEntries: the path applicationLocation returns is what
 * launchApplication takes, and every call reads the entry files again.
 */
#include "platform/desktop/windowless_workspace.hpp"


namespace quorell {

std::optional<std::string> WindowlessWorkspace::applicationLocation(
    const std::string& desktopEntryID) {
  return entries_.location(desktopEntryID);
}

bool WindowlessWorkspace::launchApplication(const std::string& location) {
  return DesktopEntries::launchFile(location);
}

std::vector<InstalledApplication> WindowlessWorkspace::installedApplications() {
  return entries_.applications();
}

}  // namespace quorell
