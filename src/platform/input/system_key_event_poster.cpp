#include "platform/input/system_key_event_poster.hpp"

namespace quorell {
namespace {

// The portal shows its own consent dialog and answers later; its session is kept meanwhile.
bool asksTheUser(InputRoute route) { return route == InputRoute::portal; }

}  // namespace

// backends_ is declared before opened_, so it is already filled when its size is read here.
SystemKeyEventPoster::SystemKeyEventPoster(std::vector<Backend> backends,
                                           std::function<void()> showPermissionHelp)
    : backends_(std::move(backends)),
      opened_(backends_.size()),
      showPermissionHelp_(std::move(showPermissionHelp)) {}

bool SystemKeyEventPoster::isTrusted(bool prompt) {
  if (active_ && opened_[*active_]->isTrusted(false)) return true;
  if (active_ && !asksTheUser(backends_[*active_].route)) opened_[*active_].reset();
  // Cleared before the search, so a failed check leaves no active route.
  active_.reset();
  for (size_t i = 0; i < backends_.size(); ++i) {
    if (!opened_[i] && backends_[i].open) {
      opened_[i] = backends_[i].open();
      if (opened_[i]) {
        // The list is read when the callback runs, so observers added after the route was opened
        // are told too.
        opened_[i]->observeTrust([this] {
          for (const auto& observer : trustObservers_) observer();
        });
      }
    }
    if (!opened_[i]) continue;
    if (opened_[i]->isTrusted(false)) {
      active_ = i;
      return true;
    }
    if (!asksTheUser(backends_[i].route)) opened_[i].reset();
  }
  if (!prompt) return false;
  bool asked = false;
  // Reached only after the silent pass found no working route, so no dialog appears while another
  // backend can post.
  for (size_t i = 0; i < backends_.size(); ++i) {
    if (opened_[i] && asksTheUser(backends_[i].route)) {
      asked = true;
      if (opened_[i]->isTrusted(true)) {
        active_ = i;
        return true;
      }
    }
  }
  if (!asked && showPermissionHelp_) showPermissionHelp_();
  return false;
}

void SystemKeyEventPoster::observeTrust(std::function<void()> changed) {
  trustObservers_.push_back(std::move(changed));
}

InputRoute SystemKeyEventPoster::route() const {
  return active_ ? backends_[*active_].route : InputRoute::none;
}

InputRoute SystemKeyEventPoster::grantRoute() const {
  for (size_t i = 0; i < backends_.size(); ++i) {
    if (opened_[i] && asksTheUser(backends_[i].route)) return backends_[i].route;
  }
  for (const Backend& backend : backends_) {
    if (backend.route == InputRoute::uinput) return InputRoute::uinput;
  }
  return InputRoute::none;
}

std::optional<std::string> SystemKeyEventPoster::untrustedReason() const {
  if (active_) return std::nullopt;
  for (size_t i = 0; i < backends_.size(); ++i) {
    if (opened_[i] && asksTheUser(backends_[i].route)) return opened_[i]->untrustedReason();
  }
  return std::nullopt;
}

// The pointer is borrowed from opened_; a later isTrusted may destroy that poster, so it must not
// be kept.
KeyEventPoster* SystemKeyEventPoster::active() const {
  return active_ ? opened_[*active_].get() : nullptr;
}

void SystemKeyEventPoster::postKey(uint16_t keyCode, bool down, uint64_t flags) {
  if (KeyEventPoster* poster = active()) poster->postKey(keyCode, down, flags);
}

void SystemKeyEventPoster::postFlagsChanged(uint16_t keyCode, uint64_t flags) {
  if (KeyEventPoster* poster = active()) poster->postFlagsChanged(keyCode, flags);
}

void SystemKeyEventPoster::postScroll(int32_t pixels) {
  if (KeyEventPoster* poster = active()) poster->postScroll(pixels);
}

void SystemKeyEventPoster::postScrollEnd() {
  if (KeyEventPoster* poster = active()) poster->postScrollEnd();
}

}  // namespace quorell
