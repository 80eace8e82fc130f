// The hand-off of mono float samples between a producer and the audio engine: prebuffer,
// latency cap, hold, and the level of each write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "platform/clock.hpp"

namespace quorell {

class RingBuffer {
 public:
  // Each count is the duration times the rate, truncated toward zero; capacity is at least 1.
  RingBuffer(const Clock& clock, double sampleRate, double capacitySeconds, double prebufferSeconds,
             double maxLatencySeconds);
  RingBuffer(const RingBuffer&) = delete;
  RingBuffer& operator=(const RingBuffer&) = delete;

  // The watch voice: 16000 samples/s, 2 s held, plays after 0.2 s, trims beyond 1.5 s.
  // Returned as a prvalue, so it can initialise a member or a `new` expression directly.
  static RingBuffer watch(const Clock& clock);
  // The computer microphone's fifo at its device rate: 0.5 s held, 0.02 s prebuffer, 0.1 s cap.
  static RingBuffer capture(const Clock& clock, double sampleRate);

  // Appends samples; when full, each new sample replaces the oldest. Never blocks on space.
  void write(const float* samples, size_t count);
  void write(std::span<const float> samples) { write(samples.data(), samples.size()); }
  // Fills exactly `count` samples with audio or silence.
  void read(float* destination, size_t count);
  // Reads deliver silence for the next `seconds` seconds; a later hold replaces this one.
  void hold(double seconds);
  // Empties the ring and waits for a full prebuffer again.
  void reset();

  double bufferedSeconds() const;
  // Samples written but never read since creation: replaced by newer ones in a full ring, or
  // skipped to bring the delay back under the cap. What reset() empties does not count.
  int64_t lostSamples() const;
  // The level of the latest write if it happened under 0.5 s ago, else 0.
  float recentLevel() const;

  // Read-only views for tests and diagnostics.
  int64_t capacity() const { return static_cast<int64_t>(storage_.size()); }
  int64_t prebuffer() const { return prebuffer_; }
  int64_t maxLatency() const { return maxLatency_; }
  double sampleRate() const { return sampleRate_; }
  int64_t stored() const;
  bool primed() const;
  int64_t readIndex() const;
  int64_t writeIndex() const;
  float lastLevel() const;
  double lastWriteAt() const;

  // Seconds since 1970 of 0001-01-01: "never written".
  static constexpr double kDistantPast = -62135596800.0;

 private:
  // Copies `count` samples into storage from writeIndex_ on, wrapping; lock held.
  void copyIn(const float* samples, int64_t count);
  // Copies `count` samples out of storage from readIndex_ on, wrapping; lock held.
  void copyOut(float* destination, int64_t count);

  const Clock& clock_;
  std::vector<float> storage_;
  int64_t readIndex_ = 0;
  int64_t writeIndex_ = 0;
  int64_t stored_ = 0;
  bool primed_ = false;
  int64_t lost_ = 0;
  const int64_t prebuffer_;
  const int64_t maxLatency_;
  mutable std::mutex lock_;
  const double sampleRate_;
  float lastLevel_ = 0.0f;
  double lastWriteAt_ = kDistantPast;
  uint64_t holdUntil_ = 0;
};

}  // namespace quorell
