// What a receiver without a window says about keys and windows in each kind of session.
#include "app/session_report.hpp"

#include <gtest/gtest.h>

namespace quorell {
namespace {

DesktopSession sessionFor(SessionKind kind, DesktopFamily family) {
  DesktopSession session;
  session.kind = kind;
  session.family = family;
  return session;
}

TEST(SessionReport, NamesTheRouteOrWhatTheUserCanDo) {
  struct Case {
    InputRoute route;
    InputRoute grant;
    DesktopSession session;
    std::string line;
    std::optional<std::string> reason = std::nullopt;
  };
  const Case cases[] = {
      {InputRoute::wlroots, InputRoute::uinput,
       sessionFor(SessionKind::wayland, DesktopFamily::wlroots), "input: wlroots"},
      {InputRoute::portal, InputRoute::portal,
       sessionFor(SessionKind::wayland, DesktopFamily::gnome), "input: portal"},
      {InputRoute::xtest, InputRoute::uinput, sessionFor(SessionKind::x11, DesktopFamily::other),
       "input: xtest"},
      {InputRoute::none, InputRoute::portal,
       sessionFor(SessionKind::wayland, DesktopFamily::plasma),
       "input: none — allow remote control in the desktop's dialog (it opens at the first remote "
       "command), or let this user write /dev/uinput (\"Remote keys\" in the README)"},
      {InputRoute::none, InputRoute::uinput,
       sessionFor(SessionKind::wayland, DesktopFamily::wlroots),
       "input: none — let this user write /dev/uinput (\"Remote keys\" in the README); this "
       "compositor offers no virtual keyboard"},
      {InputRoute::none, InputRoute::uinput, sessionFor(SessionKind::none, DesktopFamily::other),
       "input: none — let this user write /dev/uinput (\"Remote keys\" in the README)"},
      // The user cancelled the desktop's dialog: said first, and how to be asked again.
      {InputRoute::none, InputRoute::portal,
       sessionFor(SessionKind::wayland, DesktopFamily::gnome),
       "input: none — the desktop's remote-control dialog was cancelled; allow remote control in "
       "the desktop's dialog (it opens again at the next remote command), or let this user write "
       "/dev/uinput (\"Remote keys\" in the README)",
       "the desktop's remote-control dialog was cancelled"},
      // A route that posts has no reason to give, whatever it said before.
      {InputRoute::portal, InputRoute::portal,
       sessionFor(SessionKind::wayland, DesktopFamily::gnome), "input: portal", "stale"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(inputStatusLine(c.route, c.grant, c.session, c.reason), c.line);
  }
}

TEST(SessionReport, SaysWhatHidesTheWindows) {
  EXPECT_EQ(windowsStatusLine(true, sessionFor(SessionKind::wayland, DesktopFamily::wlroots)),
            "windows: seen (wayland, wlroots)");
  EXPECT_EQ(windowsStatusLine(false, sessionFor(SessionKind::wayland, DesktopFamily::gnome)),
            "windows: hidden (wayland, gnome) — enable the GNOME Shell extension: "
            "gnome-extensions enable quorell-focus@quorell.org");
  EXPECT_EQ(windowsStatusLine(false, sessionFor(SessionKind::none, DesktopFamily::other)),
            "windows: hidden (none, other) — no display: profiles do not follow the application "
            "in front");
}

}  // namespace
}  // namespace quorell
