#include "ui/launch_windows.hpp"

namespace quorell {

LaunchWindows LaunchWindows::choose(bool introDone, bool needsSetup, bool trayAvailable) {
  LaunchWindows windows;
  windows.intro = !introDone;
  windows.settings = introDone && needsSetup;
  windows.panelWindow = !trayAvailable;
  return windows;
}

PanelPlacement PanelPlacementRule::choose(bool hasTray, bool wayland, bool iconHasGeometry) {
  if (!dropsDown(hasTray, wayland)) return PanelPlacement::window;
  return iconHasGeometry ? PanelPlacement::belowIcon : PanelPlacement::atPointer;
}

bool PanelPlacementRule::dropsDown(bool hasTray, bool wayland) { return hasTray && !wayland; }

bool PanelPlacementRule::iconClickHides(bool panelVisible, bool dropsDown, bool panelActive) {
  return panelVisible && (dropsDown || panelActive);
}

}  // namespace quorell
