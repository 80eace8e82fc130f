// What the panel says when the desktop hides its windows from us, so the dictation profile
// cannot follow the application in front.
#pragma once

#include <optional>
#include <string>

#include "platform/desktop_session.hpp"
#include "platform/gnome_extension_status.hpp"

namespace quorell {

// nullopt while the windows are seen. GNOME Shell shows us its windows only through our Shell
// extension: `extension` is what keeps it from answering there (nullopt elsewhere).
std::optional<std::string> hiddenWindowsNotice(
    const DesktopSession& session, bool seesWindows,
    const std::optional<GnomeExtensionStatus>& extension);

}  // namespace quorell
