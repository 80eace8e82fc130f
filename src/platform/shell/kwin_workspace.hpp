// The workspace of a Plasma session on Wayland, seen from inside KWin: a script we load into it
// over D-Bus reports every activation and the window list to an object of ours on the session
// bus; one-shot scripts bring a window forward.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/descriptor_watcher.hpp"
#include "platform/desktop/desktop_entries.hpp"
#include "platform/main_queue.hpp"
#include "platform/workspace.hpp"

namespace quorell {

class KWinWorkspace final : public Workspace {
 public:
  static constexpr const char* kWatchPlugin = "quorell-focus";
  static constexpr const char* kActivationPlugin = "quorell-activate";

  // nullptr when the session bus cannot be reached or our bus name is taken (another instance
  // watches already). A KWin that is not there yet, or restarts, gets the script when it comes.
  // `busAddress` nullopt: the session bus of DBUS_SESSION_BUS_ADDRESS.
  static std::unique_ptr<KWinWorkspace> open(MainQueue& mainQueue, DescriptorWatcher& watcher,
                                             DesktopEntries entries,
                                             std::optional<std::string> busAddress = std::nullopt);
  // Unloads our scripts from KWin and removes their files.
  ~KWinWorkspace() override;
  KWinWorkspace(const KWinWorkspace&) = delete;
  KWinWorkspace& operator=(const KWinWorkspace&) = delete;

  // True once the running script has reported from the KWin that owns org.kde.KWin now.
  bool seesWindows() const override;
  void observeWindowAccess(std::function<void()> observer) override;
  std::optional<RunningApplication> frontmostApplication() override;
  std::vector<RunningApplication> runningApplications() override;
  void observeActivation(ActivationObserver observer) override;
  // Loads and runs a one-shot script; true when KWin took it (the window was known to run).
  bool activate(const RunningApplication& application) override;
  std::optional<std::string> applicationLocation(const std::string& desktopEntryID) override;
  bool launchApplication(const std::string& location) override;
  std::vector<InstalledApplication> installedApplications() override;

 private:
  struct State;
  explicit KWinWorkspace(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;
};

}  // namespace quorell
