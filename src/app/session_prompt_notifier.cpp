// Only Wayland needs the notice: on X11 the prompt window keeps itself above the others.
#include "app/session_desktop.hpp"
#include "platform/notifications/desktop_notifier.hpp"

namespace quorell {

std::unique_ptr<PromptNotifier> makeSessionPromptNotifier(const DesktopSession& session,
                                                          SessionServices services) {
  if (session.kind != SessionKind::wayland) return nullptr;
  return DesktopNotifier::open(services.mainQueue, services.watcher);
}

}  // namespace quorell
