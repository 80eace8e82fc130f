// uinput first (it works under X11 and Wayland alike), XTest on the X display otherwise.
#include "platform/input/system_key_event_poster.hpp"

#include "platform/input/uinput_key_event_poster.hpp"
#include "platform/input/xtest_key_event_poster.hpp"

namespace quorell {

SystemKeyEventPoster::SystemKeyEventPoster(std::vector<Opener> openers,
                                           std::function<void()> showPermissionHelp)
    : openers_(std::move(openers)), showPermissionHelp_(std::move(showPermissionHelp)) {}

bool SystemKeyEventPoster::isTrusted(bool prompt) {
  if (active_ && !active_->isTrusted(false)) active_.reset();
  for (size_t i = 0; !active_ && i < openers_.size(); ++i) active_ = openers_[i]();
  if (active_) return true;
  if (prompt && showPermissionHelp_) showPermissionHelp_();
  return false;
}

void SystemKeyEventPoster::postKey(uint16_t keyCode, bool down, uint64_t flags) {
  if (active_) active_->postKey(keyCode, down, flags);
}

void SystemKeyEventPoster::postFlagsChanged(uint16_t keyCode, uint64_t flags) {
  if (active_) active_->postFlagsChanged(keyCode, flags);
}

void SystemKeyEventPoster::postScroll(int32_t pixels) {
  if (active_) active_->postScroll(pixels);
}

std::unique_ptr<KeyEventPoster> makeSystemKeyEventPoster(std::function<void()> showPermissionHelp) {
  std::vector<SystemKeyEventPoster::Opener> openers{
      []() -> std::unique_ptr<KeyEventPoster> { return UinputKeyEventPoster::open(); },
      []() -> std::unique_ptr<KeyEventPoster> { return XTestKeyEventPoster::open(); },
  };
  return std::make_unique<SystemKeyEventPoster>(std::move(openers), std::move(showPermissionHelp));
}

}  // namespace quorell
