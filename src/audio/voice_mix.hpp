// The one flag shared with the render thread that says whose voice the virtual microphone
// carries: the watch's (true) or the computer microphone's (false).
#pragma once

#include <mutex>

namespace quorell {

class VoiceMix {
 public:
  VoiceMix() = default;
  VoiceMix(const VoiceMix&) = delete;
  VoiceMix& operator=(const VoiceMix&) = delete;

  bool watch() const;
  // Writes only when the value changes; returns whether it did.
  bool setWatch(bool value);

 private:
  mutable std::mutex lock_;
  bool watch_ = false;
};

}  // namespace quorell
