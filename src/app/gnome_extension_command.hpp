// `quorell gnome-extension install|status`: puts the generation of our GNOME Shell extension
// that the running Shell loads into the user's extensions, from a source build or the package.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/gnome_extension_status.hpp"

namespace quorell {

struct GnomeExtensionCommandEnvironment {
  // The resources folder, holding gnome-shell/43 and gnome-shell/45; nullopt when not found.
  std::optional<std::filesystem::path> resources;
  // $XDG_DATA_HOME: the extension goes to gnome-shell/extensions/<uuid>/ there.
  std::filesystem::path dataHome;
  std::function<GnomeShellExtensionReport()> read;  // what the running Shell says
  std::function<bool()> enableNow;                  // EnableExtension in the running Shell
  std::function<bool()> enableAtNextLogin;          // the Shell's enabled-extensions setting
  std::function<bool()> installed;                  // the folder lies where the Shell looks
};

// `args` are the words after "gnome-extension" (a leading "gnome-extension" is skipped too).
// `install [SHELL_VERSION]` takes the version from the running Shell unless given. Returns 0 on
// success, 1 on failure, 2 on misuse.
int runGnomeExtensionCommand(const std::vector<std::string>& args, std::ostream& out,
                             std::ostream& err);
int runGnomeExtensionCommand(const std::vector<std::string>& args, std::ostream& out,
                             std::ostream& err, const GnomeExtensionCommandEnvironment& env);

}  // namespace quorell
