/*
 * Maps three flags to windows: intro and settings exclude each other, while panelWindow depends on
 * the tray alone.
 */
#include "ui/launch_windows.hpp"

namespace quorell {

LaunchWindows LaunchWindows::choose(bool introDone, bool needsSetup, bool trayAvailable) {
  LaunchWindows windows;
  windows.intro = !introDone;
  windows.settings = introDone && needsSetup;
  windows.panelWindow = !trayAvailable;
  return windows;
}

}  // namespace quorell
