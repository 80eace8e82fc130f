// The workspace of a GNOME Shell session on Wayland, where only the Shell itself sees every
// window: our Shell extension (data/gnome-shell/extensions/quorell-focus@quorell.org) answers
// for it on the session bus.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/descriptor_watcher.hpp"
#include "platform/desktop/desktop_entries.hpp"
#include "platform/main_queue.hpp"
#include "platform/workspace.hpp"

namespace quorell {

class GnomeShellWorkspace final : public Workspace {
 public:
  static constexpr const char* kExtensionUUID = "quorell-focus@quorell.org";
  static constexpr const char* kEnableCommand = "gnome-extensions enable quorell-focus@quorell.org";
  static constexpr const char* kBusName = "org.quorell.ShellFocus";
  static constexpr const char* kObjectPath = "/org/quorell/ShellFocus";
  static constexpr const char* kInterface = "org.quorell.ShellFocus";

  enum class Extension {
    enabled,              // it answers on the session bus
    installedNotEnabled,  // its folder is installed, but it does not answer
    missing,
  };

  // nullptr when the session bus cannot be reached. The extension may come and go later (the
  // user enables or disables it): seesWindows() says whether it is there now.
  // `busAddress` nullopt: the session bus of DBUS_SESSION_BUS_ADDRESS.
  static std::unique_ptr<GnomeShellWorkspace> open(
      MainQueue& mainQueue, DescriptorWatcher& watcher, DesktopEntries entries,
      std::optional<std::string> busAddress = std::nullopt);

  // Whether the extension answers, or else whether it is installed under one of
  // `dataDirectories` (each holding gnome-shell/extensions/).
  static Extension probe(std::optional<std::string> busAddress = std::nullopt,
                         std::vector<std::filesystem::path> dataDirectories =
                             extensionDataDirectories());
  // $XDG_DATA_HOME, then each of $XDG_DATA_DIRS (default /usr/local/share and /usr/share): where
  // GNOME Shell looks for extensions.
  static std::vector<std::filesystem::path> extensionDataDirectories();
  // Whether the extension's folder is installed in one of `dataDirectories`: what tells
  // "installed but not enabled" from "missing" once the workspace knows it does not answer.
  static bool isInstalled(std::vector<std::filesystem::path> dataDirectories =
                              extensionDataDirectories());

  ~GnomeShellWorkspace() override;
  GnomeShellWorkspace(const GnomeShellWorkspace&) = delete;
  GnomeShellWorkspace& operator=(const GnomeShellWorkspace&) = delete;

  bool seesWindows() const override;
  // Also when the Shell reports a change of the extension's state.
  void observeWindowAccess(std::function<void()> observer) override;
  std::optional<RunningApplication> frontmostApplication() override;
  std::vector<RunningApplication> runningApplications() override;
  void observeActivation(ActivationObserver observer) override;
  bool activate(const RunningApplication& application) override;
  std::optional<std::string> applicationLocation(const std::string& desktopEntryID) override;
  bool launchApplication(const std::string& location) override;
  std::vector<InstalledApplication> installedApplications() override;

 private:
  struct State;
  explicit GnomeShellWorkspace(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;
};

}  // namespace quorell
