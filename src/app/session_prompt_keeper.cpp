// Which compositor can be asked to keep the pairing prompt above. On X11 the window's own hints
// do it; GNOME Shell offers no way in (the prompt's notification stands in); other wlroots
// compositors have no rules a client may set.
#include <cstdlib>

#include "app/session_desktop.hpp"
#include "platform/shell/kwin_prompt_keeper.hpp"
#include "platform/wayland/sway_prompt_keeper.hpp"

namespace quorell {

std::unique_ptr<PromptKeeper> makeSessionPromptKeeper(const DesktopSession& session,
                                                      SessionServices services,
                                                      const PromptWindowMatch& match) {
  if (session.kind != SessionKind::wayland) return nullptr;
  if (session.family == DesktopFamily::plasma) {
    return KWinPromptKeeper::open(services.mainQueue, services.watcher, match);
  }
  if (session.family == DesktopFamily::wlroots) {
    const char* swaySocket = std::getenv("SWAYSOCK");
    if (!swaySocket || swaySocket[0] == '\0') return nullptr;
    return SwayPromptKeeper::apply(swaySocket, match, services.watcher);
  }
  return nullptr;
}

}  // namespace quorell
