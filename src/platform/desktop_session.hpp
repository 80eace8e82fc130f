// The kind of graphical session this process runs in, decided once at start from the variables
// the session manager gives every program. It picks how keys are posted and how the desktop's
// windows are seen.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace quorell {

enum class SessionKind { x11, wayland, none };

// Compositors that offer the same ways in: GNOME Shell (mutter) and Plasma (KWin) keep input
// and the window list to themselves and open them through the desktop portal, a shell extension
// or a KWin script; wlroots compositors (sway, Hyprland, labwc, Wayfire, river) offer the
// virtual-input and toplevel-list protocols to any client.
enum class DesktopFamily { gnome, plasma, wlroots, other };

struct DesktopSession {
  SessionKind kind = SessionKind::none;
  DesktopFamily family = DesktopFamily::other;
  // XDG_CURRENT_DESKTOP as given ("ubuntu:GNOME"), for messages.
  std::string desktopNames;

  using Lookup = std::function<std::optional<std::string>(const char* name)>;
  // XDG_SESSION_TYPE names the kind when it says x11 or wayland (and its display is set); a
  // session that does not say (a terminal, a service) is Wayland when WAYLAND_DISPLAY is set and
  // X11 when only DISPLAY is. Under Wayland, DISPLAY usually points at Xwayland, which sees only
  // the windows of X clients: it never makes the session X11.
  static DesktopSession detect(const Lookup& environment);
  // From this process's environment.
  static DesktopSession current();

  bool operator==(const DesktopSession&) const = default;
};

const char* sessionKindName(SessionKind kind);
const char* desktopFamilyName(DesktopFamily family);

}  // namespace quorell
