// The watch-or-microphone flag read once per render callback per node.
#include "audio/voice_mix.hpp"

namespace quorell {

bool VoiceMix::watch() const {
  std::lock_guard guard(lock_);
  return watch_;
}

bool VoiceMix::setWatch(bool value) {
  if (watch() == value) return false;
  std::lock_guard guard(lock_);
  watch_ = value;
  return true;
}

}  // namespace quorell
