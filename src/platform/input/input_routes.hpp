// Which ways of posting keys suit a session, in the order they are tried.
#pragma once

#include <vector>

#include "platform/desktop_session.hpp"
#include "platform/key_event_poster.hpp"

namespace quorell {

// GNOME and Plasma keep input to themselves and open it through the desktop portal (the user
// consents once); wlroots compositors let any client create a virtual keyboard and pointer;
// uinput reaches every session once the udev rule lets this user write /dev/uinput; XTest
// reaches only X clients, so it is tried only when the session itself is X11 (under Wayland it
// would reach Xwayland windows alone and make keys vanish silently everywhere else).
std::vector<InputRoute> inputRoutesFor(const DesktopSession& session);

}  // namespace quorell
