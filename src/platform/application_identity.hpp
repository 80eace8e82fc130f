// What the desktop says about who a running program is: the systemd unit its launcher put it in
// and what an application's desktop entry names as its program.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorell {

// The parts of a desktop entry that name the running program.
struct ApplicationEntryFacts {
  // Exec with quoting undone and field codes dropped: the program first.
  std::vector<std::string> execArguments;
  std::optional<std::string> tryExec;
  std::optional<std::string> startupWMClass;
  std::string name;
  // Categories has TerminalEmulator: whatever the user starts in it shares its unit.
  bool terminalEmulator = false;
  bool operator==(const ApplicationEntryFacts&) const = default;
};

class ApplicationIdentity {
 public:
  virtual ~ApplicationIdentity() = default;

  // The text of /proc/PID/cgroup; nullopt for a process that is gone or not ours to read.
  virtual std::optional<std::string> processCgroup(int32_t processID) const = 0;
  // The installed application of a desktop-entry ID ("org.gnome.Nautilus"), if there is one.
  virtual std::optional<ApplicationEntryFacts> entryFacts(const std::string& entryID) const = 0;
};

// The system's: /proc and the XDG applications directories, read afresh on every call. Lives
// as long as the process.
ApplicationIdentity& systemApplicationIdentity();

}  // namespace quorell
