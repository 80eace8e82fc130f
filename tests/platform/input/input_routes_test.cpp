// The session decides the routes tried for posting keys.
#include "platform/input/input_routes.hpp"

#include <gtest/gtest.h>

#include <map>

namespace quorell {
namespace {

// One row of the table: a complete environment and what must follow from it. A variable left out
// of the map counts as unset.
struct SessionCase {
  const char* label;
  std::map<std::string, std::string> environment;
  SessionKind kind;
  DesktopFamily family;
  // In the order they are tried. Vectors compare by position, so a swapped pair fails too.
  std::vector<InputRoute> routes;
};

// Detection asks for variables through a callback, so the cases never touch the environment of the
// test process. An absent name gives nullopt, while a variable set to nothing gives an empty
// string, and the headless case relies on that difference.
DesktopSession sessionOf(const std::map<std::string, std::string>& environment) {
  return DesktopSession::detect([&environment](const char* name) -> std::optional<std::string> {
    auto found = environment.find(name);
    if (found == environment.end()) return std::nullopt;
    return found->second;
  });
}

TEST(DesktopSessionAndInputRoutes, FollowTheSessionTheDesktopDeclares) {
  using R = InputRoute;
  // The Wayland socket outweighs the declared session type: sway has a socket and no type and is
  // wayland, while a declared wayland session without a socket falls back to x11. An empty
  // WAYLAND_DISPLAY counts as no socket. Desktop names are matched as whole parts between colons
  // and without regard to case, so ubuntu:GNOME is gnome, hyprland is wlroots and GNOMEish is
  // other.
  const std::vector<SessionCase> cases = {
      {"GNOME on Wayland, Xwayland's DISPLAY beside it",
       {{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"},
        {"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}},
       SessionKind::wayland, DesktopFamily::gnome, {R::portal, R::uinput}},
      {"Plasma on Wayland",
       {{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":1"},
        {"XDG_CURRENT_DESKTOP", "KDE"}},
       SessionKind::wayland, DesktopFamily::plasma, {R::portal, R::uinput}},
      {"sway started from a terminal: no session type, only its socket variables",
       {{"WAYLAND_DISPLAY", "/run/user/1000/wayland-1"}, {"SWAYSOCK", "/run/user/1000/sway.sock"}},
       SessionKind::wayland, DesktopFamily::wlroots, {R::wlroots, R::uinput}},
      {"Hyprland, named in lower case",
       {{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-1"},
        {"XDG_CURRENT_DESKTOP", "hyprland"}},
       SessionKind::wayland, DesktopFamily::wlroots, {R::wlroots, R::uinput}},
      {"an unknown compositor: every Wayland way is tried",
       {{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-0"},
        {"XDG_CURRENT_DESKTOP", "Budgie:GNOMEish"}},
       SessionKind::wayland, DesktopFamily::other, {R::wlroots, R::portal, R::uinput}},
      {"GNOME on X11",
       {{"XDG_SESSION_TYPE", "x11"}, {"DISPLAY", ":0"}, {"XDG_CURRENT_DESKTOP", "GNOME"}},
       SessionKind::x11, DesktopFamily::gnome, {R::uinput, R::xtest}},
      {"a session that says wayland but has no Wayland socket: its X display is used",
       {{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":0"}},
       SessionKind::x11, DesktopFamily::other, {R::uinput, R::xtest}},
      {"a terminal session with an X display (ssh -X, Xvfb)",
       {{"XDG_SESSION_TYPE", "tty"}, {"DISPLAY", ":99"}},
       SessionKind::x11, DesktopFamily::other, {R::uinput, R::xtest}},
      {"headless: no display at all",
       {{"XDG_SESSION_TYPE", "tty"}, {"WAYLAND_DISPLAY", ""}},
       SessionKind::none, DesktopFamily::other, {R::uinput}},
  };
  for (const SessionCase& c : cases) {
    // Adds the row's label to any failure below, since all rows share the same lines.
    SCOPED_TRACE(c.label);
    const DesktopSession session = sessionOf(c.environment);
    EXPECT_EQ(session.kind, c.kind) << sessionKindName(session.kind);
    EXPECT_EQ(session.family, c.family) << desktopFamilyName(session.family);
    EXPECT_EQ(inputRoutesFor(session), c.routes);
  }
}

}  // namespace
}  // namespace quorell
