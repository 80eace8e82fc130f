#include "platform/portal/portal_key_event_poster.hpp"

#include "platform/input/linux_key_map.hpp"
#include "platform/input/uinput_key_event_poster.hpp"
#include "platform/portal/remote_desktop_session.hpp"

namespace quorell {

struct PortalKeyEventPoster::State {
  std::unique_ptr<RemoteDesktopSession> session;
  KeyStrokePlanner planner;
  bool reportedTrust = false;
  // Set once the portal refused smooth scrolling: from then on it gets whole wheel notches.
  bool notchesOnly = false;
  int64_t pixelRemainder = 0;

  void send(const std::vector<KeyTransition>& transitions) {
    for (const auto& transition : transitions) {
      session->notifyKeycode(transition.linuxKey, transition.down);
    }
  }

  void scrollByNotches(int32_t pixels) {
    // A reversal drops what was left over in the old direction.
    if ((pixels > 0) != (pixelRemainder > 0)) pixelRemainder = 0;
    pixelRemainder += pixels;
    const int64_t notches = pixelRemainder / UinputKeyEventPoster::kPixelsPerNotch;
    pixelRemainder -= notches * UinputKeyEventPoster::kPixelsPerNotch;
    // Steps count downwards, the way the portal's vertical axis runs.
    if (notches != 0) session->notifyAxisDiscrete(static_cast<int32_t>(-notches));
  }
};

PortalKeyEventPoster::PortalKeyEventPoster(std::unique_ptr<State> state)
    : state_(std::move(state)) {}

PortalKeyEventPoster::~PortalKeyEventPoster() = default;

std::unique_ptr<PortalKeyEventPoster> PortalKeyEventPoster::open(
    MainQueue& mainQueue, DescriptorWatcher& watcher, UserDefaults& defaults,
    std::optional<std::string> busAddress) {
  auto session = RemoteDesktopSession::open(
      mainQueue, watcher, defaults, kPortalKeyboard | kPortalPointer, std::move(busAddress));
  if (!session) return nullptr;
  auto state = std::make_unique<State>();
  state->session = std::move(session);
  std::unique_ptr<PortalKeyEventPoster> poster(new PortalKeyEventPoster(std::move(state)));
  PortalKeyEventPoster* self = poster.get();
  self->state_->session->onReadyChange = [self] {
    State& state = *self->state_;
    const bool trusted = state.session->ready();
    if (trusted == state.reportedTrust) {
      // An attempt that ended without a session: the answer is still no, but now with a reason
      // the user should hear.
      if (!trusted && state.session->refusal() && self->onTrustChange) self->onTrustChange(false);
      return;
    }
    state.reportedTrust = trusted;
    // A new session starts with nothing held and may scroll smoothly again.
    state.planner = KeyStrokePlanner();
    state.notchesOnly = false;
    state.pixelRemainder = 0;
    if (self->onTrustChange) self->onTrustChange(trusted);
  };
  return poster;
}

bool PortalKeyEventPoster::isTrusted(bool prompt) {
  if (state_->session->ready()) return true;
  if (prompt) state_->session->start();
  return false;
}

bool PortalKeyEventPoster::asking() const { return state_->session->starting(); }

std::optional<std::string> PortalKeyEventPoster::untrustedReason() const {
  if (state_->session->ready()) return std::nullopt;
  return state_->session->refusal();
}

void PortalKeyEventPoster::postKey(uint16_t keyCode, bool down, uint64_t flags) {
  if (!state_->session->ready()) return;
  state_->send(state_->planner.key(keyCode, down, flags));
}

void PortalKeyEventPoster::postFlagsChanged(uint16_t keyCode, uint64_t flags) {
  if (!state_->session->ready()) return;
  state_->send(state_->planner.flagsChanged(keyCode, flags));
}

void PortalKeyEventPoster::postScroll(int32_t pixels) {
  if (pixels == 0 || !state_->session->ready()) return;
  if (state_->notchesOnly) return state_->scrollByNotches(pixels);
  State* state = state_.get();
  // Positive pixels scroll up; the portal's dy scrolls down.
  state_->session->notifyAxis(0.0, -static_cast<double>(pixels), false, [state, pixels] {
    // What the portal refused still scrolls, as notches.
    state->notchesOnly = true;
    state->scrollByNotches(pixels);
  });
}

void PortalKeyEventPoster::postScrollEnd() {
  if (!state_->session->ready() || state_->notchesOnly) return;
  state_->session->notifyAxis(0.0, 0.0, true, nullptr);
}

}  // namespace quorell
