// Ring of mono samples between a producer and the render thread; no allocation after creation.
#include "audio/ring_buffer.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quorell {

namespace {

// Durations come from constants; a negative or non-number product still yields a sane count.
int64_t samplesFor(double seconds, double sampleRate) {
  const double product = seconds * sampleRate;
  // Written as a negation so that NaN, which fails every ordered comparison, takes this exit too.
  if (!(product > 0)) return 0;
  // Converting a double beyond the int64_t range is undefined, so products near 2^63 (about
  // 9.22e18) saturate before the cast.
  if (product >= 9.0e18) return INT64_MAX;
  return static_cast<int64_t>(product);
}

// RMS in decibels mapped linearly from -55 dBFS (0) to full scale (1).
float levelOf(const float* samples, size_t count) {
  // Four running sums let the additions overlap instead of waiting on one another.
  double sums[4] = {0, 0, 0, 0};
  size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    for (size_t lane = 0; lane < 4; ++lane) {
      const double s = samples[i + lane];
      sums[lane] += s * s;
    }
  }
  // The samples left over go into the first sum: of 10, the loop above takes 8 and this one 2.
  for (; i < count; ++i) sums[0] += static_cast<double>(samples[i]) * samples[i];
  const double sumOfSquares = (sums[0] + sums[1]) + (sums[2] + sums[3]);
  double rms = count == 0 ? 0.0 : std::sqrt(sumOfSquares / static_cast<double>(count));
  // Silence would send log10 to minus infinity; the floor makes it -120 dB, which clamps to level
  // 0.
  if (!(rms > 0.000001)) rms = 0.000001;
  const double decibels = 20.0 * std::log10(rms);
  // An RMS of 0.1 is -20 dB and gives 35 / 55, about 0.64.
  return static_cast<float>(std::clamp((decibels + 55.0) / 55.0, 0.0, 1.0));
}

}  // namespace

RingBuffer::RingBuffer(const Clock& clock, double sampleRate, double capacitySeconds,
                       double prebufferSeconds, double maxLatencySeconds)
    : clock_(clock),
      storage_(static_cast<size_t>(std::max<int64_t>(1, samplesFor(capacitySeconds, sampleRate))),
               0.0f),
      prebuffer_(samplesFor(prebufferSeconds, sampleRate)),
      maxLatency_(samplesFor(maxLatencySeconds, sampleRate)),
      sampleRate_(sampleRate) {}

RingBuffer RingBuffer::watch(const Clock& clock) { return RingBuffer(clock, 16000, 2.0, 0.2, 1.5); }

RingBuffer RingBuffer::capture(const Clock& clock, double sampleRate) {
  return RingBuffer(clock, sampleRate, 0.5, 0.02, 0.1);
}

void RingBuffer::copyIn(const float* samples, int64_t count) {
  if (count == 0) return;
  const int64_t cap = capacity();
  // Up to the end of storage first, the rest from its start: with capacity 8, index 6 and 5
  // samples, 2 go to the end, 3 to the front, and the index becomes 3. The count must not exceed
  // the capacity, which write() ensures.
  const int64_t first = std::min(count, cap - writeIndex_);
  std::memcpy(storage_.data() + writeIndex_, samples, static_cast<size_t>(first) * sizeof(float));
  std::memcpy(storage_.data(), samples + first, static_cast<size_t>(count - first) * sizeof(float));
  writeIndex_ = (writeIndex_ + count) % cap;
}

void RingBuffer::copyOut(float* destination, int64_t count) {
  if (count == 0) return;
  const int64_t cap = capacity();
  const int64_t first = std::min(count, cap - readIndex_);
  std::memcpy(destination, storage_.data() + readIndex_,
              static_cast<size_t>(first) * sizeof(float));
  std::memcpy(destination + first, storage_.data(),
              static_cast<size_t>(count - first) * sizeof(float));
  readIndex_ = (readIndex_ + count) % cap;
}

void RingBuffer::write(const float* samples, size_t count) {
  // Measured before taking the lock, so the reader does not wait for the arithmetic of a long
  // write.
  const float level = levelOf(samples, count);
  std::lock_guard guard(lock_);
  lastLevel_ = level;
  lastWriteAt_ = clock_.now();
  const int64_t cap = capacity();
  int64_t n = static_cast<int64_t>(std::min<size_t>(count, INT64_MAX));
  // Sample by sample, only the last `cap` of a longer write would survive; skip straight there.
  if (n > cap) {
    lost_ += n - cap;
    // The index moves as if the skipped samples had been written, so the kept ones land where they
    // would have anyway.
    writeIndex_ = (writeIndex_ + (n - cap)) % cap;
    samples += n - cap;
    n = cap;
  }
  copyIn(samples, n);
  if (stored_ + n >= cap) {
    // Full: the oldest sample sits right where the next write goes.
    lost_ += stored_ + n - cap;
    // Equal indices mean either a full or an empty ring; stored_ tells them apart.
    stored_ = cap;
    readIndex_ = writeIndex_;
  } else {
    stored_ += n;
  }
}

void RingBuffer::read(float* destination, size_t count) {
  std::lock_guard guard(lock_);
  const auto n = static_cast<int64_t>(std::min<size_t>(count, INT64_MAX));
  // A hold consumes nothing: writes keep piling up, and reads after it apply the latency cap to
  // them.
  if (clock_.uptimeNanoseconds() < holdUntil_) {
    std::fill_n(destination, count, 0.0f);
    return;
  }
  if (!primed_) {
    if (stored_ < prebuffer_) {
      std::fill_n(destination, count, 0.0f);
      return;
    }
    primed_ = true;
  }
  // The second test keeps the skip positive even if the cap is below the prebuffer. In the watch
  // ring, 25000 stored samples drop to 3200 and 21800 count as lost.
  if (stored_ > maxLatency_ && stored_ > prebuffer_) {
    // Too far behind: keep only the newest prebuffer's worth.
    readIndex_ = (readIndex_ + (stored_ - prebuffer_)) % capacity();
    lost_ += stored_ - prebuffer_;
    stored_ = prebuffer_;
  }
  const int64_t k = std::min(stored_, n);
  copyOut(destination, k);
  stored_ -= k;
  // The ring ran dry: the rest is silence, and clearing primed_ makes playback wait for a full
  // prebuffer again.
  if (k < n) {
    std::fill(destination + k, destination + n, 0.0f);
    primed_ = false;
  }
}

void RingBuffer::hold(double seconds) {
  // Callers pass small constants; anything else is kept within what the counter can hold.
  const double nanoseconds = seconds * 1e9;
  // NaN, zero and negative durations fail both tests and leave 0, which ends a hold in force.
  uint64_t span = 0;
  if (nanoseconds >= 1.8e19) {
    span = UINT64_MAX;
  } else if (nanoseconds > 0) {
    span = static_cast<uint64_t>(nanoseconds);
  }
  std::lock_guard guard(lock_);
  const uint64_t now = clock_.uptimeNanoseconds();
  // Saturates, since a wrapped sum would lie in the past and cancel the hold.
  holdUntil_ = span > UINT64_MAX - now ? UINT64_MAX : now + span;
}

// Old samples stay in storage but cannot be read with stored_ at 0. The hold, the loss count and
// the last level survive.
void RingBuffer::reset() {
  std::lock_guard guard(lock_);
  readIndex_ = 0;
  writeIndex_ = 0;
  stored_ = 0;
  primed_ = false;
}

double RingBuffer::bufferedSeconds() const {
  std::lock_guard guard(lock_);
  return static_cast<double>(stored_) / sampleRate_;
}

float RingBuffer::recentLevel() const {
  const double now = clock_.now();
  std::lock_guard guard(lock_);
  // lastWriteAt_ starts at kDistantPast, so the level is 0 before the first write.
  return now - lastWriteAt_ < 0.5 ? lastLevel_ : 0.0f;
}

int64_t RingBuffer::lostSamples() const {
  std::lock_guard guard(lock_);
  return lost_;
}

int64_t RingBuffer::stored() const {
  std::lock_guard guard(lock_);
  return stored_;
}

bool RingBuffer::primed() const {
  std::lock_guard guard(lock_);
  return primed_;
}

int64_t RingBuffer::readIndex() const {
  std::lock_guard guard(lock_);
  return readIndex_;
}

int64_t RingBuffer::writeIndex() const {
  std::lock_guard guard(lock_);
  return writeIndex_;
}

float RingBuffer::lastLevel() const {
  std::lock_guard guard(lock_);
  return lastLevel_;
}

double RingBuffer::lastWriteAt() const {
  std::lock_guard guard(lock_);
  return lastWriteAt_;
}

}  // namespace quorell
