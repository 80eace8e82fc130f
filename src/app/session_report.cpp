#include "app/session_report.hpp"

namespace quorell {
namespace {

constexpr const char* kReinstall = "run `quorell gnome-extension install`, then log in again";

std::string gnomeAdvice(const std::optional<GnomeExtensionStatus>& extension) {
  if (!extension) {
    return "the GNOME Shell extension does not answer: see `gnome-extensions info "
           "quorell-focus@quorell.org`";
  }
  const std::string shell =
      extension->shellVersion.empty() ? "GNOME Shell" : "GNOME Shell " + extension->shellVersion;
  switch (extension->state) {
    case GnomeExtensionState::notInstalled:
      return std::string("the GNOME Shell extension is not installed: ") + kReinstall;
    case GnomeExtensionState::needsNewLogin:
      return "the GNOME Shell extension is installed, but " + shell +
             " looks for new extensions only when it starts: log out and in again";
    case GnomeExtensionState::disabled:
      return "the GNOME Shell extension is disabled: gnome-extensions enable "
             "quorell-focus@quorell.org";
    case GnomeExtensionState::outOfDate:
      return shell + " does not load the installed version of the extension: " + kReinstall;
    case GnomeExtensionState::failed:
      return shell + " could not start the extension" +
             (extension->error.empty() ? std::string() : " (" + extension->error + ")") + ": " +
             kReinstall;
    case GnomeExtensionState::shellSilent:
      return "GNOME Shell does not answer on the session bus";
    case GnomeExtensionState::active:
    case GnomeExtensionState::notAnswering:
      break;
  }
  return "the GNOME Shell extension is on but does not answer: see `gnome-extensions info "
         "quorell-focus@quorell.org`";
}

}  // namespace

std::string inputStatusLine(InputRoute route, InputRoute grant, const DesktopSession& session,
                            const std::optional<std::string>& reason) {
  if (route != InputRoute::none) return std::string("input: ") + inputRouteName(route);
  std::string line = "input: none — ";
  if (reason) line += *reason + "; ";
  if (grant == InputRoute::portal) {
    line += reason ? "allow remote control in the desktop's dialog (it opens again at the next "
                     "remote command), or "
                   : "allow remote control in the desktop's dialog (it opens at the first remote "
                     "command), or ";
  }
  line += "let this user write /dev/uinput (\"Remote keys\" in the README)";
  if (session.kind == SessionKind::wayland && session.family == DesktopFamily::wlroots) {
    line += "; this compositor offers no virtual keyboard";
  } else if (session.kind == SessionKind::x11) {
    line += "; the X display does not answer";
  }
  return line;
}

std::string windowsStatusLine(bool seesWindows, const DesktopSession& session,
                              const std::optional<GnomeExtensionStatus>& extension) {
  const std::string where = std::string(sessionKindName(session.kind)) + ", " +
                            desktopFamilyName(session.family);
  if (seesWindows) return "windows: seen (" + where + ")";
  std::string line = "windows: hidden (" + where + ") — ";
  switch (session.kind) {
    case SessionKind::none:
      return line + "no display: profiles do not follow the application in front";
    case SessionKind::x11:
      return line + "the X display does not answer";
    case SessionKind::wayland: break;
  }
  switch (session.family) {
    case DesktopFamily::gnome:
      return line + gnomeAdvice(extension);
    case DesktopFamily::plasma: return line + "KWin did not load our script";
    case DesktopFamily::wlroots: return line + "the compositor offers no toplevel list";
    case DesktopFamily::other: break;
  }
  return line + "this compositor shows no other application's windows";
}

}  // namespace quorell
