// The workspace of a wlroots compositor (sway, Hyprland, labwc, Wayfire), read from its list of
// toplevel windows: the activated window's application, the applications with windows,
// activation changes, bringing an application forward, and launching from desktop files.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/desktop_entries.hpp"
#include "platform/main_queue.hpp"
#include "platform/workspace.hpp"

namespace quorell {

// One connection of its own to the compositor, read by a thread of its own that keeps the
// window list and hands activation changes to the main queue. Once the compositor is gone
// nothing is in front, nothing runs and nothing is announced; locating and launching
// applications still work.
class WlrootsWorkspace final : public Workspace {
 public:
  // nullptr when no compositor answers at `display` (nullopt: WAYLAND_DISPLAY, a socket name
  // in XDG_RUNTIME_DIR or an absolute path), or when it offers no toplevel list or no seat.
  static std::unique_ptr<WlrootsWorkspace> open(
      MainQueue& mainQueue, DesktopEntries entries,
      const std::optional<std::string>& display = std::nullopt);
  ~WlrootsWorkspace() override;
  WlrootsWorkspace(const WlrootsWorkspace&) = delete;
  WlrootsWorkspace& operator=(const WlrootsWorkspace&) = delete;

  std::optional<RunningApplication> frontmostApplication() override;
  std::vector<RunningApplication> runningApplications() override;
  void observeActivation(ActivationObserver observer) override;
  bool activate(const RunningApplication& application) override;
  std::optional<std::string> applicationLocation(const std::string& desktopEntryID) override;
  bool launchApplication(const std::string& location) override;
  std::vector<InstalledApplication> installedApplications() override;

 private:
  struct Connection;
  struct Observers;

  WlrootsWorkspace(MainQueue& mainQueue, DesktopEntries entries,
                   std::unique_ptr<Connection> connection);

  RunningApplication describe(const std::string& appId) const;
  void watch();

  MainQueue& mainQueue_;
  DesktopEntries entries_;
  std::shared_ptr<Observers> observers_;
  std::unique_ptr<Connection> connection_;
};

}  // namespace quorell
