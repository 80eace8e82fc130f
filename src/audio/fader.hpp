// A source node's gain, moved a sample at a time toward 0 or 1 so every voice switch is a
// short cross-fade instead of a click.
#pragma once

namespace quorell {

class Fader {
 public:
  // Seconds a full swing from 0 to 1 takes.
  static constexpr double kFadeSeconds = 0.06;

  Fader(float gain, float step) : gain_(gain), step_(step) {}
  // The step for a node at `sampleRate`: a full swing in 60 ms.
  static float stepFor(double sampleRate);

  Fader(const Fader&) = delete;
  Fader& operator=(const Fader&) = delete;

  // Moves at most one step toward `target` and returns the gain for this sample.
  float moveToward(float target);

  float gain() const { return gain_; }
  float step() const { return step_; }

 private:
  float gain_;
  const float step_;
};

}  // namespace quorell
