// Key and scroll events through the desktop portal's remote-desktop session: the way GNOME and
// Plasma on Wayland let a client type and scroll, after the user agreed once in their dialog.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/descriptor_watcher.hpp"
#include "platform/key_event_poster.hpp"
#include "platform/main_queue.hpp"
#include "platform/portal/portal_paths.hpp"
#include "platform/user_defaults.hpp"

namespace quorell {

// Main thread only; every answer of the portal arrives through the main queue.
class PortalKeyEventPoster final : public KeyEventPoster {
 public:
  // The portal hands out a new restore token with every start and takes each back once used.
  static constexpr const char* kRestoreTokenKey = kRemoteDesktopRestoreTokenKey;

  // A poster on the session bus (or the bus at `busAddress`); nullptr when the bus cannot be
  // reached or the portal offers no remote-desktop interface with both keyboard and pointer.
  static std::unique_ptr<PortalKeyEventPoster> open(
      MainQueue& mainQueue, DescriptorWatcher& watcher, UserDefaults& defaults,
      std::optional<std::string> busAddress = std::nullopt);
  ~PortalKeyEventPoster() override;
  PortalKeyEventPoster(const PortalKeyEventPoster&) = delete;
  PortalKeyEventPoster& operator=(const PortalKeyEventPoster&) = delete;

  InputRoute route() const override { return InputRoute::portal; }
  // True while a started session has both keyboard and pointer. With `prompt` and no session
  // yet (nor one being started) it starts one: the portal shows its dialog, or restores the
  // last session silently when it takes the stored token. A refusal is not asked again until
  // the next prompt.
  bool isTrusted(bool prompt) override;
  // Whether a session is being started: the portal may be showing its dialog.
  bool asking() const;
  // Why the last start or session ended without the grant ("the desktop's remote-control dialog
  // was cancelled"); nullopt while trusted or before any answer.
  std::optional<std::string> untrustedReason() const override;
  void postKey(uint16_t keyCode, bool down, uint64_t flags) override;
  void postFlagsChanged(uint16_t keyCode, uint64_t flags) override;
  void postScroll(int32_t pixels) override;
  void postScrollEnd() override;

  // Runs (on the main queue) whenever isTrusted(false) changes its answer (a session started,
  // or ended because the portal or the user closed it) and when an attempt to start one ended
  // without it (the user cancelled the dialog): untrustedReason() then says why.
  std::function<void(bool)> onTrustChange;
  // The same, for whoever holds the poster as a plain KeyEventPoster; replaces onTrustChange.
  void observeTrust(std::function<void()> changed) override {
    onTrustChange = [changed = std::move(changed)](bool) { changed(); };
  }

 private:
  struct State;
  explicit PortalKeyEventPoster(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;
};

}  // namespace quorell
