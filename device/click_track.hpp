// A latency probe for the virtual microphone: silence with short full-scale clicks, and the
// uptime at which each frame carrying a click was sealed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "device/device_session.hpp"

namespace quorell::device {

struct ClickSeal {
  uint64_t sealedAt = 0;     // uptime nanoseconds (CLOCK_MONOTONIC for the system clock)
  double offsetSeconds = 0;  // where the click starts inside the sealed frame
  bool operator==(const ClickSeal&) const = default;
};

class ClickTrack {
 public:
  // The lead lets the receiver take the device as its voice and fill its prebuffer first.
  static constexpr double kLeadSeconds = 1.0;
  // Not a whole number of frames, so the clicks fall at varying places in frames and in the
  // sound server's blocks.
  static constexpr double kSpacingSeconds = 1.013;
  static constexpr double kClickSeconds = 0.005;
  static constexpr double kTailSeconds = 0.5;
  static constexpr float kClickLevel = 1.0f;

  ClickTrack(size_t clicks, double sampleRate, size_t frameSamples);
  ClickTrack(const ClickTrack&) = delete;
  ClickTrack& operator=(const ClickTrack&) = delete;

  const std::vector<float>& samples() const { return samples_; }
  // The sample index at which each click starts.
  const std::vector<size_t>& clickStarts() const { return starts_; }

  // `pacing` with its waits counted: streaming at real-time pace waits once before sealing
  // each frame, so the uptime at which the wait for a click's frame returns is its seal time.
  // The returned pacing refers to this track and must not outlive it.
  Pacing stamping(const Pacing& pacing);
  // The clicks whose frames have been sealed so far, in order.
  std::vector<ClickSeal> seals() const;
  // One line per sealed click: the seal time and the offset, in seconds ("12.345678901 0.0065").
  std::string log() const;

 private:
  void waited(uint64_t uptime);

  const double sampleRate_;
  const size_t frameSamples_;
  std::vector<float> samples_;
  std::vector<size_t> starts_;
  mutable std::mutex lock_;
  size_t waits_ = 0;
  std::vector<ClickSeal> seals_;
};

}  // namespace quorell::device
