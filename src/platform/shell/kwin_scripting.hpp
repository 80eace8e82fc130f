// Running scripts of ours in KWin through its D-Bus scripting interface. KWin loads scripts
// from files: ours go into a private folder (0700, files 0600) and are loaded under fixed plugin
// names, so a copy left behind by a crashed run can be unloaded by name first (KWin refuses a
// name that is taken).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace sdbus {
class IConnection;
class IProxy;
}  // namespace sdbus

namespace quorell {

class BusPump;

constexpr const char* kKWinService = "org.kde.KWin";

// A new private folder under XDG_RUNTIME_DIR (else the temporary folder) named
// "<prefix>XXXXXX"; empty when none could be made.
std::filesystem::path makeKWinScriptFolder(const char* prefix);
// Writes a new file (never an existing one, never through a link) readable by us alone.
bool writeKWinScriptFile(const std::filesystem::path& file, const std::string& content);

// Synchronous calls to KWin, which answers from its main loop; messages for the connection that
// arrive meanwhile wait until the pump runs again (it is kicked after each call).
class KWinScripting {
 public:
  KWinScripting(sdbus::IConnection& connection, BusPump& pump);
  ~KWinScripting();
  KWinScripting(const KWinScripting&) = delete;
  KWinScripting& operator=(const KWinScripting&) = delete;

  // The script's id, or none when KWin refused it.
  std::optional<int32_t> load(const std::filesystem::path& file, const char* plugin);
  // Starts a loaded script. KWin 6 puts it at /Scripting/Script<id>, KWin 5 (5.27 too) at /<id>;
  // as a last resort /Scripting's start() runs every loaded script that is not running yet.
  bool run(int32_t id);
  // Not loaded, or KWin gone: nothing of ours runs then, so a failure is not reported.
  void unload(const char* plugin);

 private:
  sdbus::IConnection& connection_;
  BusPump& pump_;
  std::unique_ptr<sdbus::IProxy> scripting_;
};

}  // namespace quorell
