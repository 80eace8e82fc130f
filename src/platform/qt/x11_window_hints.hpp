// Window manager hints Qt has no API for, set through the X connection when on X11.
#pragma once

class QWidget;

namespace quorell {

class X11WindowHints {
 public:
  // Puts the window on every workspace (_NET_WM_DESKTOP 0xFFFFFFFF, _NET_WM_STATE_STICKY).
  // Before the first show it marks the unmapped window; once shown it asks the window manager.
  // Does nothing on other platforms.
  static void showOnAllWorkspaces(QWidget& window);
};

}  // namespace quorell
