// Which windows open when the application starts, and how the tray panel opens.
#pragma once

namespace quorell {

struct LaunchWindows {
  bool intro = false;     // the onboarding: never finished
  bool settings = false;  // setup still incomplete after the onboarding
  // The panel as an ordinary window: with no tray to hold the icon, a user must still see
  // something.
  bool panelWindow = false;
  bool operator==(const LaunchWindows&) const = default;

  static LaunchWindows choose(bool introDone, bool needsSetup, bool trayAvailable);
};

// Where the tray panel appears when the user asks for it.
enum class PanelPlacement {
  belowIcon,  // drops down from the icon, whose place the tray tells
  // Drops down where the pointer is: a StatusNotifierItem host does not tell where its icon
  // is, but the click was just made on it and an X11 client may put a window anywhere.
  atPointer,
  // An ordinary window, raised and focused: there is no tray, or the session is Wayland, where
  // a client cannot put a window at a place on the screen and a drop-down would be attached to
  // whichever of its windows last had input.
  window,
};

struct PanelPlacementRule {
  // hasTray: the icon is shown; wayland: the windowing platform is Wayland's (not X11, nor
  // XWayland); iconHasGeometry: the tray told where the icon is on the screen.
  static PanelPlacement choose(bool hasTray, bool wayland, bool iconHasGeometry);
  // Whether the panel is made as a drop-down at all: fixed for as long as the tray is there,
  // whereas the icon's geometry is read at each opening.
  static bool dropsDown(bool hasTray, bool wayland);
  // Whether a click on the icon closes the open panel. An open drop-down closes; a panel window
  // closes only when it is the window in front, since one buried under others is what the user
  // clicked to see.
  static bool iconClickHides(bool panelVisible, bool dropsDown, bool panelActive);
};

}  // namespace quorell
