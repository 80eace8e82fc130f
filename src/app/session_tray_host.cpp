// Qt decides from the same StatusNotifierWatcher on the session bus; ours follows it there.
#include "app/session_desktop.hpp"
#include "platform/notifications/status_notifier_watch.hpp"

namespace quorell {

std::unique_ptr<TrayHostWatch> makeTrayHostWatch(SessionServices services,
                                                 std::function<void(bool)> changed) {
  return StatusNotifierWatch::open(services.mainQueue, services.watcher, std::move(changed));
}

}  // namespace quorell
