// The workspace of a desktop that shows us none of its windows: a Wayland compositor we have no
// way into, or no display at all.
#pragma once

#include "platform/desktop/desktop_entries.hpp"
#include "platform/workspace.hpp"

namespace quorell {

// Nothing is known to be in front or running, so nothing is activated; installed applications
// are still found by their desktop entries and launched when the user asks for one directly.
class WindowlessWorkspace final : public Workspace {
 public:
  explicit WindowlessWorkspace(DesktopEntries entries) : entries_(std::move(entries)) {}

  bool seesWindows() const override { return false; }
  std::optional<RunningApplication> frontmostApplication() override { return std::nullopt; }
  std::vector<RunningApplication> runningApplications() override { return {}; }
  // Nothing will ever be announced.
  void observeActivation(ActivationObserver) override {}
  bool activate(const RunningApplication&) override { return false; }
  std::optional<std::string> applicationLocation(const std::string& desktopEntryID) override;
  bool launchApplication(const std::string& location) override;
  std::vector<InstalledApplication> installedApplications() override;

 private:
  DesktopEntries entries_;
};

}  // namespace quorell
