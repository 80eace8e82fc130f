// Which windows open when the application starts.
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

}  // namespace quorell
