// The desktop's applications: which one is in front, which are running, bringing one forward
// and launching one by its identifier.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/main_queue.hpp"

namespace quorell {

struct RunningApplication {
  // The application's identifier: its desktop-entry ID without ".desktop"
  // ("org.gnome.TextEditor"), or its executable's name when no desktop entry is known.
  std::optional<std::string> desktopEntryID;
  // The desktop entry's name, or the window's class.
  std::optional<std::string> displayName;
  int32_t processIdentifier = 0;
  // Has a normal top-level window (panels, docks and background helpers do not).
  bool isRegular = true;
  bool operator==(const RunningApplication&) const = default;
};

// An installed application as its desktop entry describes it.
struct InstalledApplication {
  std::string desktopEntryID;  // without ".desktop"
  std::string name;
  // Icon=: a theme icon name or an absolute file.
  std::optional<std::string> icon;
  // NoDisplay=true: installed, but not meant to be offered in menus.
  bool noDisplay = false;
  // Hidden=true: as good as deleted.
  bool hidden = false;
  bool operator==(const InstalledApplication&) const = default;
};

class Workspace {
 public:
  using ActivationObserver = std::function<void(const RunningApplication&)>;
  virtual ~Workspace() = default;

  // Whether this desktop shows us its windows. When it does not (a Wayland compositor with no
  // way in), nothing is ever in front and nothing runs as far as we can tell: callers must not
  // read that as "not running" and launch or activate anything.
  virtual bool seesWindows() const { return true; }
  // Observers hear, on the main queue, that seesWindows() may have changed, or what keeps the
  // windows hidden (a Shell extension enabled, a compositor's script reporting at last). Never
  // removed; a desktop whose answer never changes never calls them.
  virtual void observeWindowAccess(std::function<void()> observer) { (void)observer; }

  virtual std::optional<RunningApplication> frontmostApplication() = 0;
  // One entry per running application, in the order the desktop lists their windows.
  virtual std::vector<RunningApplication> runningApplications() = 0;
  // Observers hear every change of the front application, on the main queue. They are never
  // removed: an observer that may outlive its owner must hold it weakly.
  virtual void observeActivation(ActivationObserver observer) = 0;
  // Brings a running application's window to the front; false when that is not possible.
  virtual bool activate(const RunningApplication& application) = 0;
  // Where the application of an identifier is installed (its desktop file), if anywhere.
  virtual std::optional<std::string> applicationLocation(const std::string& desktopEntryID) = 0;
  // Starts the application found by applicationLocation; it comes to the front as it opens.
  virtual bool launchApplication(const std::string& location) = 0;
  // Every installed application, one per desktop-entry ID, in no particular order; none where
  // the desktop gives no way to find them.
  virtual std::vector<InstalledApplication> installedApplications() { return {}; }
};

}  // namespace quorell
