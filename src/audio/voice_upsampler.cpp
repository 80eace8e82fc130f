/*
 * Turns each input sample into three output samples with a windowed-sinc low-pass, then holds the
 * peaks within full scale. The constructor computes the taps once and splits them by output phase.
 * Rendering pulls input in bounded pieces, pushes one sample into the history each time the phase
 * returns to 0, and limits each finished piece in place. The history, the phase and the limiter's
 * gain carry over between calls, so where one call ends and the next begins does not change the
 * sound.
 */
#include "audio/voice_upsampler.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quorell {
namespace {

// The zeroth-order modified Bessel function, for the Kaiser window.
double besselI0(double x) {
  double sum = 1.0, term = 1.0;
  for (int k = 1; k < 40; ++k) {
    // Each term of the power series is the one before times (x / 2k) squared, so no factorial is
    // ever computed.
    term *= (x / (2.0 * k)) * (x / (2.0 * k));
    sum += term;
    if (term < sum * 1e-12) break;
  }
  return sum;
}

}  // namespace

PeakLimiter::PeakLimiter(double sampleRate, double releaseSeconds)
    : release_(static_cast<float>(1.0 - std::exp(-1.0 / (releaseSeconds * sampleRate)))) {}

void PeakLimiter::process(float* samples, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    gain_ += (1.0f - gain_) * release_;
    const float magnitude = std::fabs(samples[i]);
    // A sample of 2.0 at gain 1 drops the gain to 0.5 and goes out as 1.0; the clamp below only
    // catches float rounding.
    if (magnitude * gain_ > 1.0f) gain_ = 1.0f / magnitude;
    samples[i] = std::clamp(samples[i] * gain_, -1.0f, 1.0f);
  }
}

VoiceUpsampler::VoiceUpsampler(double inputRate) : limiter_(inputRate * kFactor) {
  constexpr size_t length = kFactor * kTapsPerPhase;
  const double outputRate = inputRate * kFactor;
  const double cutoff = kCutoffHz / outputRate;  // cycles per output sample
  constexpr double beta = 7.0;
  const double centre = (length - 1) / 2.0;
  std::array<double, length> taps{};
  double sum = 0.0;
  for (size_t k = 0; k < length; ++k) {
    const double t = k - centre;
    const double sinc = t == 0.0 ? 2.0 * cutoff
                                 : std::sin(2.0 * std::numbers::pi * cutoff * t) /
                                       (std::numbers::pi * t);
    const double r = t / centre;
    const double window = besselI0(beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / besselI0(beta);
    taps[k] = sinc * window;
    sum += taps[k];
  }
  // Each phase sees every third tap; scaled so that a steady input comes out unchanged.
  for (size_t k = 0; k < length; ++k) {
    phases_[k % kFactor][k / kFactor] = static_cast<float>(taps[k] * kFactor / sum);
  }
}

void VoiceUpsampler::push(float sample) {
  // Stepping backwards keeps the newest sample first: from 0 it moves to 31, writes slots 31 and
  // 63, and the window reads 31 to 62.
  newest_ = (newest_ + kTapsPerPhase - 1) % kTapsPerPhase;
  history_[newest_] = sample;
  history_[newest_ + kTapsPerPhase] = sample;
}

float VoiceUpsampler::phaseOutput(int phase) const {
  const float* window = history_.data() + newest_;
  const auto& taps = phases_[phase];
  float acc = 0.0f;
  for (size_t j = 0; j < kTapsPerPhase; ++j) acc += taps[j] * window[j];
  return acc;
}

void VoiceUpsampler::render(float* out, uint32_t frames, const Pull& pull) {
  uint32_t done = 0;
  while (done < frames) {
    // Inputs this piece needs: one for every output at phase 0.
    const uint32_t left = frames - done;
    // With phase 1 next and 10 frames left, two outputs need no new input and the other eight need
    // three.
    const uint32_t leadIn = nextPhase_ == 0 ? 0 : static_cast<uint32_t>(kFactor - nextPhase_);
    uint32_t inputs = left > leadIn ? (left - leadIn + kFactor - 1) / kFactor : 0;
    inputs = std::min<uint32_t>(inputs, pulled_.size());
    if (inputs > 0) pull(pulled_.data(), inputs);
    uint32_t used = 0;
    const uint32_t start = done;
    while (done < frames) {
      if (nextPhase_ == 0) {
        if (used == inputs) break;
        push(pulled_[used++]);
      }
      out[done++] = phaseOutput(nextPhase_);
      nextPhase_ = (nextPhase_ + 1) % kFactor;
    }
    limiter_.process(out + start, done - start);
  }
}

}  // namespace quorell
