// The poster of a real run: tries the session's routes in order, uses the first one that can
// post, and looks again while none can.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/key_event_poster.hpp"

namespace quorell {

// Main thread only.
class SystemKeyEventPoster final : public KeyEventPoster {
 public:
  using Opener = std::function<std::unique_ptr<KeyEventPoster>()>;
  struct Backend {
    InputRoute route = InputRoute::none;
    // nullptr when the route cannot be used here (no device, no compositor support, ...).
    Opener open;
  };

  // `backends` in order of preference; `showPermissionHelp` runs for a prompting trust check
  // when no route can post and none can ask the user itself.
  SystemKeyEventPoster(std::vector<Backend> backends, std::function<void()> showPermissionHelp);
  SystemKeyEventPoster(const SystemKeyEventPoster&) = delete;
  SystemKeyEventPoster& operator=(const SystemKeyEventPoster&) = delete;

  // A permission granted while we run (a udev rule applied, consent given, the display back) is
  // found here. The route in use stays while it works, even when a preferred one appears, so
  // that keys never switch route in the middle of a held shortcut. A prompting check with no
  // route working asks the routes that ask the user themselves (the portal's dialog).
  bool isTrusted(bool prompt) override;
  InputRoute route() const override;
  void observeTrust(std::function<void()> changed) override;
  // The portal when its route is open but waiting for consent, else uinput (the udev rule)
  // when that route is among the session's, else none.
  InputRoute grantRoute() const override;
  // What the route that asks the user answered last, while none posts.
  std::optional<std::string> untrustedReason() const override;
  // Without a usable route events are dropped.
  void postKey(uint16_t keyCode, bool down, uint64_t flags) override;
  void postFlagsChanged(uint16_t keyCode, uint64_t flags) override;
  void postScroll(int32_t pixels) override;
  void postScrollEnd() override;

 private:
  KeyEventPoster* active() const;

  std::vector<Backend> backends_;
  // One per backend: the poster opened for it, if any. Only a route that asks the user itself
  // stays open while untrusted (it may be waiting for the answer); others are opened afresh.
  std::vector<std::unique_ptr<KeyEventPoster>> opened_;
  std::function<void()> showPermissionHelp_;
  std::optional<size_t> active_;
  std::vector<std::function<void()>> trustObservers_;
};

}  // namespace quorell
