// The workspace of an X11 desktop, read through EWMH: the active window's application,
// the applications with client windows, activation changes, and launching from desktop files.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/desktop/desktop_entries.hpp"
#include "platform/main_queue.hpp"
#include "platform/workspace.hpp"

namespace quorell {

class X11Display;

// Queries run on the calling thread over their own display connection; a second connection
// is watched by a thread of its own, which hands activation changes to the main queue.
// Without a display (or once it is gone) nothing is in front, nothing runs and nothing is
// announced; locating and launching applications still work.
class X11Workspace final : public Workspace {
 public:
  // `display` nullopt: the DISPLAY variable.
  X11Workspace(MainQueue& mainQueue, DesktopEntries entries,
               const std::optional<std::string>& display = std::nullopt);
  ~X11Workspace() override;
  X11Workspace(const X11Workspace&) = delete;
  X11Workspace& operator=(const X11Workspace&) = delete;

  // Whether a display answered at construction.
  bool hasDisplay() const { return connection_ != nullptr; }

  bool seesWindows() const override { return hasDisplay(); }
  std::optional<RunningApplication> frontmostApplication() override;
  std::vector<RunningApplication> runningApplications() override;
  void observeActivation(ActivationObserver observer) override;
  bool activate(const RunningApplication& application) override;
  std::optional<std::string> applicationLocation(const std::string& desktopEntryID) override;
  bool launchApplication(const std::string& location) override;
  std::vector<InstalledApplication> installedApplications() override;

 private:
  struct Shared;

  RunningApplication describe(X11Display& display, uint32_t window);
  void watch();

  MainQueue& mainQueue_;
  DesktopEntries entries_;
  std::shared_ptr<Shared> shared_;
  std::mutex lock_;  // guards connection_ for calls from more than one thread
  std::unique_ptr<X11Display> connection_;
  std::unique_ptr<X11Display> eventConnection_;
  std::optional<uint32_t> lastActive_;  // the watcher's own once it runs
  int wakeFd_ = -1;
  std::thread watcher_;
};

}  // namespace quorell
