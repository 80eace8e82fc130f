// What the panel says when the desktop hides its windows from us, so the dictation profile
// cannot follow the application in front.
#pragma once

#include <optional>
#include <string>

#include "platform/desktop_session.hpp"

namespace quorell {

// GNOME Shell shows us its windows only through our Shell extension.
enum class ShellExtension { notNeeded, installedNotEnabled, missing };

// nullopt while the windows are seen.
std::optional<std::string> hiddenWindowsNotice(const DesktopSession& session, bool seesWindows,
                                               ShellExtension extension);

}  // namespace quorell
