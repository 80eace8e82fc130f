// What a compositor says of a window (its application ID, class, name and process) turned into
// the application the rest of the program knows: a desktop-entry ID where one matches.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/desktop/desktop_entries.hpp"
#include "platform/workspace.hpp"

namespace quorell {

struct WindowReport {
  std::string applicationID;  // a desktop-entry ID or Wayland app_id; may end in ".desktop"
  std::string windowClass;    // X11 class, when the window has one
  std::string name;           // what the compositor calls the application
  int32_t pid = 0;
  bool regular = true;
};

// The report's ID is trusted only as a name to look up, never as a path: entries are matched by
// comparing IDs, and an ID that names no entry is kept only when it looks like one.
RunningApplication identifyWindow(const DesktopEntries& entries, const WindowReport& report);

// Letters, digits and "._-+", at most 255 bytes, not starting with a dot.
bool looksLikeDesktopEntryID(const std::string& id);

// The executable's file name of a process, from /proc.
std::optional<std::string> executableOfProcess(int32_t pid);

}  // namespace quorell
