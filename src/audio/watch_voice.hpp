// Whether the watch is the voice right now, and the rules that end it: a release after the
// user finishes (once the buffered voice has played out) or a link silent for over 3 s.
#pragma once

#include <optional>

namespace quorell {

// Main thread only; times are wall-clock seconds since 1970.
struct WatchVoice {
  static constexpr double kDistantPast = -62135596800.0;
  // Extra time after the buffered voice before the computer microphone returns.
  static constexpr double kReleaseMargin = 0.5;
  // A link not heard from for longer than this ends the watch voice.
  static constexpr double kSilenceLimit = 3.0;

  bool isOn = false;
  double lastHeard = kDistantPast;
  std::optional<double> releaseAt;

  // The watch becomes the voice; a pending release is cancelled.
  void begin(double now);
  // Ends the watch voice once `bufferedSeconds` have played, plus the margin; a release
  // already scheduled is not moved.
  void scheduleRelease(double now, double bufferedSeconds);
  // Runs every tick while the computer microphone is passed through.
  void update(bool linked, double now);
  void clear();

  bool operator==(const WatchVoice&) const = default;
};

}  // namespace quorell
