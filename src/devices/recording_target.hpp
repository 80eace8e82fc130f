// Whether a program connected to the sound server is a given desktop application. The two
// name things differently: a dictation profile names its application by desktop-entry ID
// ("org.telegram.desktop"), a sound-server client itself by what its toolkit says
// ("Telegram", binary "Telegram"), so they are tied through the systemd unit the launcher
// put the program in, a sandbox's app ID, and what the desktop entry starts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/application_identity.hpp"
#include "platform/audio_system.hpp"

namespace quorell {

// The application a process's cgroup says a launcher started it as.
struct LaunchedUnit {
  // The desktop-entry IDs the unit's name can stand for: "app-gnome-firefox-esr-42.scope" is
  // either "gnome-firefox-esr" or, without the launcher's word, "firefox-esr".
  std::vector<std::string> applicationIDs;
  // A snap's own unit, snap.<name>.<app>-<random>.scope, gives the snap's name.
  std::optional<std::string> snapName;
  bool operator==(const LaunchedUnit&) const = default;
};

// systemd's \xNN escapes in a unit name undone.
std::string unescapeUnitName(std::string_view name);
// The application unit of a unit name ("app-flatpak-org.telegram.desktop-1234.scope",
// "app-org.gnome.Nautilus@a1b2.service", "dbus-:1.2-org.gnome.Nautilus@0.service",
// "snap.firefox.firefox-<uuid>.scope"); nullopt for
// any other unit (a slice, a session, a terminal tab's own scope).
std::optional<LaunchedUnit> applicationUnit(std::string_view unitName);
// The innermost unit of /proc/PID/cgroup's text, read from the unified hierarchy's "0::" line
// or else the legacy name=systemd one, if it is an application's.
std::optional<LaunchedUnit> launchedUnit(std::string_view cgroupText);

// Whether `client` is the program of the application `entryID` (non-empty), given what is
// known: the client's cgroup text and the application's desktop entry, each possibly unknown.
// Without either, only the client's own ID, name and binary are compared with the entry ID.
bool isApplicationClient(std::string_view entryID, const AudioClientIdentity& client,
                         const std::optional<std::string>& cgroup,
                         const std::optional<ApplicationEntryFacts>& entry);

// The program a recording must come from to count: any program, or one application's.
// Reads the application's desktop entry at most once, so make one per question.
class RecordingTarget {
 public:
  // Any program at all.
  RecordingTarget() = default;
  // `entryID` nullopt or empty: any program. `identity` null: no cgroups or desktop entries,
  // only the client's own ID, name and binary are compared.
  RecordingTarget(std::optional<std::string> entryID, const ApplicationIdentity* identity);

  bool isAnyProgram() const { return !entryID_; }
  bool matches(const AudioClientIdentity& client) const;

 private:
  std::optional<std::string> entryID_;
  const ApplicationIdentity* identity_ = nullptr;
  mutable bool entryRead_ = false;
  mutable std::optional<ApplicationEntryFacts> entry_;
};

}  // namespace quorell
