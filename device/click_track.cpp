/*
 * Builds the click signal once, then matches each click to the wait that precedes its frame's
 * sealing. The pacing from stamping reports every finished wait to waited, which counts frames and
 * records the clicks they hold; seals and log read the results. The lock guards the count and the
 * records, while the samples and starts stay fixed after construction.
 */
#include "device/click_track.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace quorell::device {

namespace {
size_t samplesFor(double seconds, double rate) {
  return static_cast<size_t>(std::llround(seconds * rate));
}
}  // namespace

ClickTrack::ClickTrack(size_t clicks, double sampleRate, size_t frameSamples)
    : sampleRate_(sampleRate), frameSamples_(std::max<size_t>(frameSamples, 1)) {
  const size_t lead = samplesFor(kLeadSeconds, sampleRate);
  const size_t spacing = samplesFor(kSpacingSeconds, sampleRate);
  const size_t click = std::max<size_t>(samplesFor(kClickSeconds, sampleRate), 1);
  const size_t tail = samplesFor(kTailSeconds, sampleRate);
  if (clicks == 0) return;
  // At 16 kHz, two clicks start at 16000 and 32208, and the track has 16000 + 16208 + 8000 = 40208
  // samples.
  samples_.assign(lead + (clicks - 1) * spacing + std::max(click, tail), 0.0f);
  for (size_t i = 0; i < clicks; ++i) {
    const size_t start = lead + i * spacing;
    starts_.push_back(start);
    std::fill_n(samples_.begin() + static_cast<std::ptrdiff_t>(start), click, kClickLevel);
  }
}

Pacing ClickTrack::stamping(const Pacing& pacing) {
  Pacing stamped = pacing;
  // The clock is read after the inner wait returns, so oversleeping is included in the stamp.
  stamped.sleepUntil = [this, inner = pacing.sleepUntil, clock = pacing.clock](uint64_t until) {
    inner(until);
    waited(clock->uptimeNanoseconds());
  };
  return stamped;
}

void ClickTrack::waited(uint64_t uptime) {
  std::lock_guard guard(lock_);
  const size_t frame = waits_++;
  // The size of seals_ is also the index of the next click. With 320-sample frames at 16 kHz,
  // start 32208 belongs to frame 100, at offset 208 / 16000 = 0.013 s. The loop handles several
  // clicks in one long frame. Counting begins at 0 and never resets, so one track fits one stream.
  while (seals_.size() < starts_.size() && starts_[seals_.size()] / frameSamples_ == frame) {
    const size_t start = starts_[seals_.size()];
    seals_.push_back({uptime, static_cast<double>(start % frameSamples_) / sampleRate_});
  }
}

std::vector<ClickSeal> ClickTrack::seals() const {
  std::lock_guard guard(lock_);
  return seals_;
}

std::string ClickTrack::log() const {
  std::string text;
  for (const ClickSeal& seal : seals()) {
    char line[64];
    // Integer division keeps every nanosecond, and the padding to nine digits keeps the fraction's
    // leading zeros.
    std::snprintf(line, sizeof line, "%llu.%09llu %.7f\n",
                  static_cast<unsigned long long>(seal.sealedAt / 1'000'000'000),
                  static_cast<unsigned long long>(seal.sealedAt % 1'000'000'000),
                  seal.offsetSeconds);
    text += line;
  }
  return text;
}

}  // namespace quorell::device
