/*
 * Works out from environment variables which kind of display session is running and which desktop
 * family it belongs to. detect sees the environment only through the lookup it is given, and
 * current passes it one backed by getenv. The kind rests on the display variables, with the
 * declared session type settling which counts when both are set; the family rests on the desktop
 * names, with SWAYSOCK as a fallback.
 */
#include "platform/desktop_session.hpp"

#include <cstdlib>
#include <string_view>

#include "platform/base/text_case.hpp"

namespace quorell {
namespace {

bool isSet(const std::optional<std::string>& value) { return value && !value->empty(); }

// XDG_CURRENT_DESKTOP is a colon-separated list, most specific first ("ubuntu:GNOME").
DesktopFamily familyOf(const std::string& desktops, bool swayRunning) {
  size_t start = 0;
  // For "ubuntu:GNOME" the first round takes characters 0 to 5, which match nothing, and the
  // second starts at 7 and matches gnome. With no match, start ends one past the size, which stops
  // the loop. Empty parts match nothing.
  while (start <= desktops.size()) {
    size_t end = desktops.find(':', start);
    if (end == std::string::npos) end = desktops.size();
    const std::string_view name = std::string_view(desktops).substr(start, end - start);
    const auto is = [name](std::string_view known) { return equalIgnoringCase(name, known); };
    if (is("gnome") || is("gnome-classic") || is("gnome-flashback")) return DesktopFamily::gnome;
    if (is("kde")) return DesktopFamily::plasma;
    if (is("sway") || is("hyprland") || is("labwc") || is("wayfire") || is("river") ||
        is("wlroots") || is("dwl")) {
      return DesktopFamily::wlroots;
    }
    start = end + 1;
  }
  return swayRunning ? DesktopFamily::wlroots : DesktopFamily::other;
}

}  // namespace

DesktopSession DesktopSession::detect(const Lookup& environment) {
  const auto type = environment("XDG_SESSION_TYPE");
  const bool wayland = isSet(environment("WAYLAND_DISPLAY"));
  const bool x11 = isSet(environment("DISPLAY"));
  DesktopSession session;
  // A declared type counts only when its own display variable is set. With type "x11" but only
  // WAYLAND_DISPLAY present, the third branch picks wayland.
  if (type && *type == "wayland" && wayland) {
    session.kind = SessionKind::wayland;
  } else if (type && *type == "x11" && x11) {
    session.kind = SessionKind::x11;
  } else if (wayland) {
    session.kind = SessionKind::wayland;
  } else if (x11) {
    session.kind = SessionKind::x11;
  }
  session.desktopNames = environment("XDG_CURRENT_DESKTOP").value_or("");
  session.family = familyOf(session.desktopNames, isSet(environment("SWAYSOCK")));
  return session;
}

DesktopSession DesktopSession::current() {
  return detect([](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
  });
}

const char* sessionKindName(SessionKind kind) {
  switch (kind) {
    case SessionKind::x11: return "x11";
    case SessionKind::wayland: return "wayland";
    case SessionKind::none: break;
  }
  return "none";
}

const char* desktopFamilyName(DesktopFamily family) {
  switch (family) {
    case DesktopFamily::gnome: return "gnome";
    case DesktopFamily::plasma: return "plasma";
    case DesktopFamily::wlroots: return "wlroots";
    case DesktopFamily::other: break;
  }
  return "other";
}

}  // namespace quorell
