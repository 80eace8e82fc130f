// The watch-voice record the app model drives from commands and ticks.
#include "audio/watch_voice.hpp"

namespace quorell {

void WatchVoice::begin(double now) {
  isOn = true;
  // Starting counts as hearing the watch, so even a link that is down gets the full silence limit
  // first.
  lastHeard = now;
  releaseAt.reset();
}

void WatchVoice::scheduleRelease(double now, double bufferedSeconds) {
  if (!isOn || releaseAt) return;
  // At time 100 with 2 s still buffered, the release falls at 102.5.
  releaseAt = now + bufferedSeconds + kReleaseMargin;
}

void WatchVoice::update(bool linked, double now) {
  if (!isOn) return;
  if (linked) lastHeard = now;
  if (releaseAt && now >= *releaseAt) {
    isOn = false;
    releaseAt.reset();
    return;
  }
  if (now - lastHeard > kSilenceLimit) {
    isOn = false;
    releaseAt.reset();
  }
}

void WatchVoice::clear() { *this = WatchVoice{}; }

}  // namespace quorell
