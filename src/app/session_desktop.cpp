/*
 * Picks key posting and window tracking to suit the desktop session. For keys it turns the
 * session's routes into an ordered list of openers and hands that to one SystemKeyEventPoster. For
 * windows it tries the session's own workspace and falls back to the windowless one, so callers
 * always get an object.
 */
#include "app/session_desktop.hpp"

#include "platform/desktop/desktop_entries.hpp"
#include "platform/desktop/windowless_workspace.hpp"
#include "platform/desktop/x11_workspace.hpp"
#include "platform/input/input_routes.hpp"
#include "platform/input/system_key_event_poster.hpp"
#include "platform/input/uinput_key_event_poster.hpp"
#include "platform/input/xtest_key_event_poster.hpp"
#include "platform/portal/portal_key_event_poster.hpp"
#include "platform/wayland/wlroots_key_event_poster.hpp"
#include "platform/wayland/wlroots_workspace.hpp"

namespace quorell {
namespace {

// Gives a function that opens the route, not an opened poster; `none` gives an empty one.
SystemKeyEventPoster::Opener openerFor(InputRoute route, SessionServices services) {
  switch (route) {
    case InputRoute::uinput:
      return []() -> std::unique_ptr<KeyEventPoster> { return UinputKeyEventPoster::open(); };
    case InputRoute::xtest:
      return []() -> std::unique_ptr<KeyEventPoster> { return XTestKeyEventPoster::open(); };
    case InputRoute::portal:
      // The copy of `services` still holds references, so the queue, watcher and settings have to
      // outlive the opener.
      return [services]() -> std::unique_ptr<KeyEventPoster> {
        return PortalKeyEventPoster::open(services.mainQueue, services.watcher, services.defaults);
      };
    case InputRoute::wlroots:
      return []() -> std::unique_ptr<KeyEventPoster> { return WlrootsKeyEventPoster::open(); };
    case InputRoute::none: break;
  }
  return nullptr;
}

}  // namespace

std::unique_ptr<KeyEventPoster> makeSessionKeyEventPoster(const DesktopSession& session,
                                                          SessionServices services,
                                                          std::function<void()> showPermissionHelp) {
  std::vector<SystemKeyEventPoster::Backend> backends;
  // The order of the routes is kept, as it is the order of preference.
  for (const InputRoute route : inputRoutesFor(session)) {
    backends.push_back({route, openerFor(route, services)});
  }
  return std::make_unique<SystemKeyEventPoster>(std::move(backends), std::move(showPermissionHelp));
}

std::unique_ptr<Workspace> makeSessionWorkspace(const DesktopSession& session,
                                                SessionServices services) {
  DesktopEntries entries(DesktopEntries::defaultDirectories());
  if (session.kind == SessionKind::x11) {
    auto workspace = std::make_unique<X11Workspace>(services.mainQueue, entries);
    // An X11 session whose display cannot be reached drops this workspace and ends at the
    // windowless one.
    if (workspace->hasDisplay()) return workspace;
  }
  if (session.kind == SessionKind::wayland) {
    // Any compositor that offers the toplevel list, whatever it calls itself.
    if (auto workspace = WlrootsWorkspace::open(services.mainQueue, entries)) return workspace;
  }
  // The entries can be moved only here, since the attempts above may fail and leave them needed.
  return std::make_unique<WindowlessWorkspace>(std::move(entries));
}

}  // namespace quorell
