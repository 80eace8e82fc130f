// The receiver program.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "app/gnome_extension_command.hpp"
#include "app/headless.hpp"
#include "app/hooks_command.hpp"
#include "app/mic_command.hpp"
#include "app/receiver_services.hpp"
#include "platform/base/open_file_limit.hpp"
#include "ui/widgets/desktop_app.hpp"

namespace {

void usage() {
  std::cout << "usage: quorell [--headless]\n"
               "       quorell hooks install|remove|status\n"
               "       quorell mic install|remove|status\n"
               "       quorell gnome-extension install [SHELL_VERSION]|status\n"
               "  Receives voice, remote commands and agent answers from paired devices.\n"
               "  With a display it runs in the system tray; without one, headless.\n"
               "  --headless  run without a window: status on standard output, the pairing\n"
               "              prompt on the terminal (answer y or n)\n"
               "  hooks       the coding agent's hooks that show its questions on the device\n"
               "  mic         the Quorell virtual microphone in the sound server\n"
               "  gnome-extension  the GNOME Shell extension that shows Quorell the application\n"
               "              in front\n";
}

// An X display, or a Wayland one (Qt's own plugin or XWayland).
bool hasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "gnome-extension") == 0) {
    const int code = quorell::runGnomeExtensionCommand(
        std::vector<std::string>(argv + 2, argv + argc), std::cout, std::cerr);
    std::cout.flush();
    return code;
  }
  if (argc >= 2 && (std::strcmp(argv[1], "hooks") == 0 || std::strcmp(argv[1], "mic") == 0)) {
    const std::vector<std::string> args(argv + 2, argv + argc);
    const int code = std::strcmp(argv[1], "hooks") == 0
                         ? quorell::runHooksCommand(args, std::cout, std::cerr)
                         : quorell::runMicCommand(args, std::cout, std::cerr);
    std::cout.flush();
    return code;
  }
  bool headless = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--headless") == 0) {
      headless = true;
      continue;
    }
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      usage();
      return 0;
    }
    std::cerr << "quorell: unknown argument " << argv[i] << "\n";
    usage();
    return 2;
  }
  // Every connection holds a descriptor; the session's default soft limit would let a flood of
  // idle connections stop the receiver from accepting anything.
  quorell::raiseOpenFileLimit();
  // Two receivers of one user would fight over the HTTP port and the default input.
  std::optional<int> exitCode;
  const auto instance = quorell::claimOnlyReceiver(std::cout, std::cerr, exitCode);
  if (exitCode) return *exitCode;
  if (!headless && hasDisplay()) return quorell::runDesktop(argc, argv, instance.get());
  const int code = quorell::runHeadless(std::cin, std::cout, instance.get());
  std::cout.flush();
  // The terminal reader thread may still be blocked on input: leave without unwinding it.
  _exit(code);
}
