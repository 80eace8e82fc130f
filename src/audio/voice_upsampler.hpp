// Raises the 16 kHz watch voice to the feed's 48 kHz before the sound server sees it, and keeps
// every sample within full scale.
//
// Left to the server, the 16 → 48 kHz step is done by its own band-limited resampler, whose
// ringing lifts a full-scale click to about 1.12 of full scale: any program that records the
// virtual microphone in 16-bit then clips it. Doing the step here, at the feed's own rate, lets
// a limiter see the final samples: nothing the server receives needs resampling, and nothing
// goes beyond ±1.0.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace quorell {

// Holds the gain at 1 until a sample would pass full scale, then lowers it at once exactly
// enough, and lets it recover over tens of milliseconds: quiet and normal speech pass
// untouched, and no sample ever leaves [-1, 1].
class PeakLimiter {
 public:
  explicit PeakLimiter(double sampleRate, double releaseSeconds = 0.05);
  void process(float* samples, size_t count);
  float gain() const { return gain_; }

 private:
  float gain_ = 1.0f;
  float release_;
};

// Three output samples per input sample through a windowed-sinc low-pass (a polyphase filter),
// then the limiter. Render calls may ask for any number of samples; the output is the same as
// one long call would give.
class VoiceUpsampler {
 public:
  static constexpr int kFactor = 3;
  static constexpr size_t kTapsPerPhase = 32;
  // Where the low-pass starts to fall: voice at 16 kHz carries nothing above 8 kHz.
  static constexpr double kCutoffHz = 7400.0;

  // Fills `out` with `count` input samples (the voice at the input rate).
  using Pull = std::function<void(float* out, uint32_t count)>;

  explicit VoiceUpsampler(double inputRate);

  // Real-time safe: no allocation, input pulled in bounded pieces.
  void render(float* out, uint32_t frames, const Pull& pull);

  // Output samples between an input sample and its peak in the output.
  static constexpr double delaySamples() { return (kFactor * kTapsPerPhase - 1) / 2.0; }

 private:
  void push(float sample);
  float phaseOutput(int phase) const;

  std::array<std::array<float, kTapsPerPhase>, kFactor> phases_{};
  // The last kTapsPerPhase inputs, newest first, stored twice so every window is contiguous.
  std::array<float, 2 * kTapsPerPhase> history_{};
  size_t newest_ = 0;
  int nextPhase_ = 0;  // the phase of the next output sample; 0 needs a new input first
  std::array<float, 512> pulled_{};
  PeakLimiter limiter_;
};

}  // namespace quorell
