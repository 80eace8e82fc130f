// The parts of a receiver that depend on the kind of desktop session it runs in: how keys are
// posted and how the desktop's windows are seen.
#pragma once

#include <functional>
#include <memory>

#include "platform/descriptor_watcher.hpp"
#include "platform/desktop_session.hpp"
#include "platform/key_event_poster.hpp"
#include "platform/main_queue.hpp"
#include "platform/prompt_keeper.hpp"
#include "platform/prompt_notifier.hpp"
#include "platform/tray_host_watch.hpp"
#include "platform/user_defaults.hpp"
#include "platform/workspace.hpp"

namespace quorell {

struct SessionServices {
  MainQueue& mainQueue;
  DescriptorWatcher& watcher;
  UserDefaults& defaults;
};

// Tries the session's routes in order (see inputRoutesFor); `showPermissionHelp` runs when a
// prompt was asked for and no route can post or ask the user itself.
std::unique_ptr<KeyEventPoster> makeSessionKeyEventPoster(const DesktopSession& session,
                                                          SessionServices services,
                                                          std::function<void()> showPermissionHelp);

// The X11 workspace on an X11 session; on Wayland the compositor's own way in where we have
// one; otherwise a workspace that sees no windows (so nothing is launched or activated on a
// guess).
std::unique_ptr<Workspace> makeSessionWorkspace(const DesktopSession& session,
                                                SessionServices services);

// Where the compositor can be asked to (sway, Plasma): keeps the window `match` names above
// the others, on every workspace, and unfocused when it appears. Null elsewhere.
std::unique_ptr<PromptKeeper> makeSessionPromptKeeper(const DesktopSession& session,
                                                      SessionServices services,
                                                      const PromptWindowMatch& match);

// On a Wayland session with a notification server: the pairing prompt as a notification with
// its answers. Null elsewhere.
std::unique_ptr<PromptNotifier> makeSessionPromptNotifier(const DesktopSession& session,
                                                          SessionServices services);

// Follows whether a StatusNotifierItem host shows tray icons; `changed` runs on the main queue
// with each new answer. Null when the session bus cannot be reached.
std::unique_ptr<TrayHostWatch> makeTrayHostWatch(SessionServices services,
                                                 std::function<void(bool present)> changed);

}  // namespace quorell
