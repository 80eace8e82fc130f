// GNOME Shell's own account of our extension and the switches that turn it on, read and set
// over org.gnome.Shell.Extensions on the session bus and in the Shell's settings.
#pragma once

#include <optional>
#include <string>

#include "platform/desktop_session.hpp"
#include "platform/gnome_extension_status.hpp"

namespace quorell {

class GnomeShellExtensions {
 public:
  // `busAddress` nullopt: the session bus of DBUS_SESSION_BUS_ADDRESS. Each call opens a
  // connection of its own and waits at most a second for the Shell.
  static GnomeShellExtensionReport read(std::optional<std::string> busAddress = std::nullopt);

  // What applies now: `answers` is whether the extension answers (the workspace knows).
  static GnomeExtensionStatus status(bool answers,
                                     std::optional<std::string> busAddress = std::nullopt);

  // What keeps the windows hidden in a GNOME session on Wayland, asked of the Shell; nullopt
  // while the windows are seen and on every other desktop, where there is nothing to ask.
  static std::optional<GnomeExtensionStatus> whileHidden(const DesktopSession& session,
                                                         bool seesWindows);

  // Asks the running Shell to enable the extension (EnableExtension); false when it does not
  // know it or is not there.
  static bool enable(std::optional<std::string> busAddress = std::nullopt);

  // Lists the extension in org.gnome.shell enabled-extensions, which the Shell reads at its next
  // start, and takes it out of disabled-extensions. False when the schema is not installed.
  static bool enableAtNextLogin();
};

}  // namespace quorell
