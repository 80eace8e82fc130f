// The lines a receiver without a window prints about its desktop session: how keys reach the
// applications, and whether the application in front can be seen.
#pragma once

#include <optional>
#include <string>

#include "platform/desktop_session.hpp"
#include "platform/gnome_extension_status.hpp"
#include "platform/key_event_poster.hpp"

namespace quorell {

// "input: wlroots", or "input: none — <what the user can do>" when no route posts (`grant` is
// where the right to post is given: see KeyEventPoster::grantRoute), led by `reason` when the
// route said why it was refused (KeyEventPoster::untrustedReason).
std::string inputStatusLine(InputRoute route, InputRoute grant, const DesktopSession& session,
                            const std::optional<std::string>& reason = std::nullopt);

// "windows: seen (wayland, wlroots)", or "windows: hidden — <what is missing>". On GNOME on
// Wayland `extension` says what keeps our Shell extension from answering (nullopt: not known).
std::string windowsStatusLine(bool seesWindows, const DesktopSession& session,
                              const std::optional<GnomeExtensionStatus>& extension = std::nullopt);

}  // namespace quorell
