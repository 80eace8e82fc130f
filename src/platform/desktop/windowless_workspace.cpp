#include "platform/desktop/windowless_workspace.hpp"

#include "platform/base/atomic_file.hpp"

namespace quorell {

std::optional<std::string> WindowlessWorkspace::applicationLocation(
    const std::string& desktopEntryID) {
  auto entry = entries_.byId(desktopEntryID);
  if (!entry) return std::nullopt;
  return entry->path.string();
}

bool WindowlessWorkspace::launchApplication(const std::string& location) {
  auto text = readWholeFile(location, 256 * 1024);
  if (!text) return false;
  auto entry = DesktopEntries::parse(*text);
  return entry && DesktopEntries::launch(*entry);
}

}  // namespace quorell
