// Keeps the pairing prompt above other windows and on every workspace without it taking the
// focus when it appears. On X11 the window asks for that itself; a Wayland client cannot, so
// where the compositor has a way in (sway's IPC, a KWin script) a keeper asks it.
#pragma once

#include <string>

namespace quorell {

// How the prompt window is told from the application's other windows: its Wayland app_id (the
// desktop file's name) and the start of its title. Both are fixed by the application, never by
// a device.
struct PromptWindowMatch {
  std::string appId;
  std::string titlePrefix;
};

// The rules stay in force while the keeper lives.
class PromptKeeper {
 public:
  virtual ~PromptKeeper() = default;
};

}  // namespace quorell
