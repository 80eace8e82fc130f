#include "platform/input/input_routes.hpp"

namespace quorell {

std::vector<InputRoute> inputRoutesFor(const DesktopSession& session) {
  switch (session.kind) {
    case SessionKind::wayland:
      switch (session.family) {
        case DesktopFamily::gnome:
        case DesktopFamily::plasma: return {InputRoute::portal, InputRoute::uinput};
        case DesktopFamily::wlroots: return {InputRoute::wlroots, InputRoute::uinput};
        case DesktopFamily::other: break;
      }
      // An unknown compositor may offer either way in; each is tried for what it answers.
      return {InputRoute::wlroots, InputRoute::portal, InputRoute::uinput};
    case SessionKind::x11: return {InputRoute::uinput, InputRoute::xtest};
    case SessionKind::none: break;
  }
  return {InputRoute::uinput};
}

}  // namespace quorell
