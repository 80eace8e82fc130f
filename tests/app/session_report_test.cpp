// What a receiver without a window says about keys and windows in each kind of session.
#include "app/session_report.hpp"

#include <gtest/gtest.h>

namespace quorell {
namespace {

// Sets only the two fields the report lines are checked for; the others keep their defaults.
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
  EXPECT_EQ(windowsStatusLine(false, sessionFor(SessionKind::none, DesktopFamily::other)),
            "windows: hidden (none, other) — no display: profiles do not follow the application "
            "in front");
}

TEST(SessionReport, SaysWhatKeepsTheShellExtensionSilent) {
  const DesktopSession gnome = sessionFor(SessionKind::wayland, DesktopFamily::gnome);
  using State = GnomeExtensionState;
  const std::string hidden = "windows: hidden (wayland, gnome) — ";
  const std::string reinstall = "run `quorell gnome-extension install`, then log in again";
  struct Case {
    GnomeExtensionStatus status;
    std::string expected;
  };
  const Case cases[] = {
      {{State::notInstalled, "48.7", ""},
       hidden + "the GNOME Shell extension is not installed: " + reinstall},
      {{State::needsNewLogin, "43.9", ""},
       hidden + "the GNOME Shell extension is installed, but GNOME Shell 43.9 looks for new "
                "extensions only when it starts: log out and in again"},
      {{State::disabled, "48.7", ""},
       hidden + "the GNOME Shell extension is disabled: gnome-extensions enable "
                "quorell-focus@quorell.org"},
      {{State::outOfDate, "48.7", ""},
       hidden +
           "GNOME Shell 48.7 does not load the installed version of the extension: " + reinstall},
      {{State::outOfDate, "", ""},
       hidden + "GNOME Shell does not load the installed version of the extension: " + reinstall},
      {{State::failed, "48.7", "TypeError: x is not a constructor"},
       hidden +
           "GNOME Shell 48.7 could not start the extension (TypeError: x is not a "
           "constructor): " +
           reinstall},
      {{State::failed, "43.9", ""},
       hidden + "GNOME Shell 43.9 could not start the extension: " + reinstall},
      {{State::notAnswering, "48.7", ""},
       hidden + "the GNOME Shell extension is on but does not answer: see `gnome-extensions info "
                "quorell-focus@quorell.org`"},
      {{State::shellSilent, "", ""}, hidden + "GNOME Shell does not answer on the session bus"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(windowsStatusLine(false, gnome, c.status), c.expected);
  }
  // Seen: nothing about the extension, whatever was known before.
  EXPECT_EQ(windowsStatusLine(true, gnome, GnomeExtensionStatus{State::disabled, "48.7", ""}),
            "windows: seen (wayland, gnome)");
}

}  // namespace
}  // namespace quorell
