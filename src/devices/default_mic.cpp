// The default-input keeper's rules.
#include "devices/default_mic.hpp"

#include <algorithm>

namespace quorell {

// Claims the default input for the virtual microphone and limits how often it does so. Each check
// remembers a real microphone found in its place, counts the claim, and either takes the default
// or yields until resume. lock_ guards only the claim times and the paused reason; system calls
// run with it released, so a slow one does not block the getters.
DefaultMic::System DefaultMic::System::of(const AudioDeviceCatalog& catalog) {
  const AudioDeviceCatalog* c = &catalog;
  return System{
      [c] { return c->defaultInput(); },
      [c](uint32_t id) { return c->setDefaultInput(id); },
      [c](uint32_t id) { return c->deviceUID(id); },
      [c](const std::string& uid) { return c->deviceForUID(uid); },
      [c](uint32_t id) { return c->isRealMic(id); },
      [c] { return c->fallback(); },
  };
}

DefaultMic::DefaultMic(System system, UserDefaults& defaults)
    : system_(std::move(system)), defaults_(defaults) {}

std::optional<uint32_t> DefaultMic::preferredSource() const {
  if (const auto uid = defaults_.text(kSourceMicUIDKey)) {
    const auto device = system_.device(*uid);
    if (device && system_.isRealMic(*device)) return device;
  }
  return system_.fallback();
}

bool DefaultMic::check(uint32_t virtualMic, double now) {
  {
    std::lock_guard guard(lock_);
    if (pausedReason_) return false;
  }
  const auto current = system_.defaultInput();
  if (current) {
    if (*current == virtualMic) return false;
    // Whatever real microphone the user or another program picks becomes the preferred one.
    if (system_.isRealMic(*current)) {
      // Saved before the claim below, since afterwards the default no longer shows which
      // microphone was picked.
      if (const auto uid = system_.uid(*current)) defaults_.setText(kSourceMicUIDKey, *uid);
    }
  }
  bool claim = false;
  {
    std::lock_guard guard(lock_);
    // With claims at 0, 3 and 6, a check at 9 makes four and yields; at 10 the first has expired,
    // three remain, and the claim goes ahead.
    std::erase_if(takeBacks_, [&](double at) { return !(now - at < kWindowSeconds); });
    takeBacks_.push_back(now);
    claim = takeBacks_.size() <= kMaxTakeBacks;
    if (!claim) pausedReason_ = kYieldMessage;
  }
  // A refused claim is not an error: the next tick tries (and counts) again.
  if (claim) system_.setDefaultInput(virtualMic);
  return true;
}

void DefaultMic::resume() {
  std::lock_guard guard(lock_);
  pausedReason_.reset();
  // Without this, claims still inside the window could make the very next check yield again.
  takeBacks_.clear();
}

// A later check would claim the default again, so checks should have ended before this call.
void DefaultMic::giveBack(uint32_t virtualMic) {
  if (system_.defaultInput() != virtualMic) return;
  if (const auto source = preferredSource()) system_.setDefaultInput(*source);
}

std::optional<std::string> DefaultMic::pausedReason() const {
  std::lock_guard guard(lock_);
  return pausedReason_;
}

std::vector<double> DefaultMic::takeBacks() const {
  std::lock_guard guard(lock_);
  return takeBacks_;
}

}  // namespace quorell
