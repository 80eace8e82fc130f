// What stands between GNOME Shell and our extension, judged from what the Shell itself says about
// it, so that the advice given is the one that applies.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorell {

// The Shell's own view of the extension, as org.gnome.Shell.Extensions tells it.
struct GnomeShellExtensionReport {
  bool shellAnswered = false;  // the Shell was there to ask
  std::string shellVersion;    // org.gnome.Shell's ShellVersion ("48.7"); may be empty
  // GetExtensionInfo's "state"; nullopt when the Shell knows no extension of that UUID (it looks
  // for extension folders only when it starts).
  std::optional<int> state;
  std::string error;  // GetExtensionInfo's "error", as the Shell wrote it
  bool operator==(const GnomeShellExtensionReport&) const = default;
};

enum class GnomeExtensionState {
  active,         // it answers on the session bus
  notInstalled,   // no folder of it where the Shell looks
  needsNewLogin,  // installed after the Shell started, which has not seen it
  disabled,
  outOfDate,     // the Shell refuses this generation of it
  failed,        // the Shell tried to start it and it threw
  notAnswering,  // the Shell runs it, but it does not answer
  shellSilent,   // no Shell answers to say (gone, restarting, or not this desktop's)
};

struct GnomeExtensionStatus {
  GnomeExtensionState state = GnomeExtensionState::notInstalled;
  std::string shellVersion;  // as reported, "" when unknown
  std::string error;         // cleaned and shortened, for `failed`
  bool operator==(const GnomeExtensionStatus&) const = default;
};

// The values of the Shell's ExtensionState that we tell apart (the same numbers on 43 to 49;
// 45 renamed ENABLED/DISABLED to ACTIVE/INACTIVE and added the two transitions).
namespace gnome_shell_state {
inline constexpr int kEnabled = 1;
inline constexpr int kDisabled = 2;
inline constexpr int kError = 3;
inline constexpr int kOutOfDate = 4;
inline constexpr int kDownloading = 5;
inline constexpr int kInitialized = 6;
inline constexpr int kDisabling = 7;
inline constexpr int kEnabling = 8;
inline constexpr int kUninstalled = 99;
}  // namespace gnome_shell_state

// `answers`: our extension answers on the bus now; `installed`: its folder lies where the Shell
// looks for extensions.
GnomeExtensionStatus gnomeExtensionStatus(bool answers, const GnomeShellExtensionReport& report,
                                          bool installed);

// The Shell's error text on one line, without control characters, at most `limit` characters
// (cut at a word, "…" appended).
std::string cleanShellError(std::string_view error, size_t limit = 120);

// Which of our two generations of the extension a Shell of `shellVersion` loads: "43" (43 and
// 44, a script) or "45" (45 and later, a module); nullopt for an older Shell or no version.
std::optional<std::string> gnomeExtensionVariant(std::string_view shellVersion);

}  // namespace quorell
