// The tray host is followed over the session bus, X11 or Wayland: Qt asks the same watcher.
#include "app/session_desktop.hpp"
#include "platform/notifications/status_notifier_watch.hpp"

namespace quorell {

std::unique_ptr<TrayHostWatch> makeTrayHostWatch(SessionServices services,
                                                 std::function<void(bool)> changed) {
  return StatusNotifierWatch::open(services.mainQueue, services.watcher, std::move(changed));
}

}  // namespace quorell
