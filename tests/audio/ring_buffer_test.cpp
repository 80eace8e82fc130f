// The voice ring: prebuffer, latency trim, overwrite, hold, reset, level metering, and
// concurrent use from a producer, a render thread and the main thread.
#include "audio/ring_buffer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <numeric>
#include <random>
#include <thread>

#include "platform/doubles/manual_clock.hpp"

namespace quorell {
namespace {

// Samples 1, 2, 3, ... starting at `first`, so every position is recognisable.
std::vector<float> ramp(size_t count, float first = 1.0f) {
  std::vector<float> out(count);
  // Counting in float is exact for whole numbers up to 2^24 (16777216), so the tests can compare
  // ramps with == even past 300000.
  std::iota(out.begin(), out.end(), first);
  return out;
}

std::vector<float> readOut(RingBuffer& ring, size_t count) {
  // Prefilled with -1, which is neither silence nor a ramp value, so a position that read() leaves
  // untouched fails the comparison. It shows that read() writes the zeros itself.
  std::vector<float> out(count, -1.0f);
  ring.read(out.data(), count);
  return out;
}

bool allZero(const std::vector<float>& v) {
  return std::all_of(v.begin(), v.end(), [](float s) { return s == 0.0f; });
}

TEST(RingBuffer, InstancesHaveTheirSizes) {
  ManualClock clock;
  const RingBuffer watch = RingBuffer::watch(clock);
  EXPECT_EQ(watch.sampleRate(), 16000);
  EXPECT_EQ(watch.capacity(), 32000);
  // At 16000 samples a second, the 32000, 3200 and 24000 here are 2 s of capacity, 0.2 s of
  // prebuffer and 1.5 s of latency.
  EXPECT_EQ(watch.prebuffer(), 3200);
  EXPECT_EQ(watch.maxLatency(), 24000);

  struct Sizes {
    double rate;
    int64_t capacity, prebuffer, maxLatency;
  };
  // Capture sizes are 0.5 s, 0.02 s and 0.1 s of the rate. 11025 is the case that does not divide
  // evenly: 5512.5, 220.5 and 1102.5 must come out as 5512, 220 and 1102.
  for (const Sizes s : {Sizes{48000, 24000, 960, 4800}, Sizes{44100, 22050, 882, 4410},
                        Sizes{11025, 5512, 220, 1102}, Sizes{8000, 4000, 160, 800}}) {
    const RingBuffer fifo = RingBuffer::capture(clock, s.rate);
    EXPECT_EQ(fifo.sampleRate(), s.rate);
    EXPECT_EQ(fifo.capacity(), s.capacity) << s.rate;
    EXPECT_EQ(fifo.prebuffer(), s.prebuffer) << s.rate;
    EXPECT_EQ(fifo.maxLatency(), s.maxLatency) << s.rate;
  }
  // Capacity never drops below one sample.
  RingBuffer tiny(clock, 16000, 0.0, 0.0, 1.0);
  EXPECT_EQ(tiny.capacity(), 1);
  // Three samples pass through a single slot, so only the last survives. The prebuffer is zero, so
  // the read plays it at once and pads the second position with silence.
  tiny.write(ramp(3));
  EXPECT_EQ(readOut(tiny, 2), (std::vector<float>{3, 0}));
}

TEST(RingBuffer, StartsEmpty) {
  ManualClock clock;
  const RingBuffer ring = RingBuffer::watch(clock);
  EXPECT_EQ(ring.stored(), 0);
  EXPECT_EQ(ring.readIndex(), 0);
  EXPECT_EQ(ring.writeIndex(), 0);
  EXPECT_FALSE(ring.primed());
  EXPECT_EQ(ring.lastLevel(), 0.0f);
  EXPECT_EQ(ring.lastWriteAt(), RingBuffer::kDistantPast);
  EXPECT_EQ(ring.recentLevel(), 0.0f);
  EXPECT_EQ(ring.bufferedSeconds(), 0.0);
}

TEST(RingBuffer, WaitsForPrebufferBeforePlaying) {
  ManualClock clock;
  RingBuffer ring = RingBuffer::watch(clock);
  EXPECT_TRUE(allZero(readOut(ring, 512)));
  // One sample short of the 3200 prebuffer, so the next read must still be silent.
  ring.write(ramp(3199));
  EXPECT_TRUE(allZero(readOut(ring, 512)));
  EXPECT_EQ(ring.stored(), 3199) << "silent reads consume nothing";
  EXPECT_FALSE(ring.primed());
  ring.write(ramp(1, 3200));
  // Starting at sample 1 shows that the two silent reads did not move the read position.
  EXPECT_EQ(readOut(ring, 512), ramp(512));
  EXPECT_TRUE(ring.primed());
  EXPECT_EQ(ring.stored(), 3200 - 512);
  EXPECT_DOUBLE_EQ(ring.bufferedSeconds(), (3200 - 512) / 16000.0);
}

TEST(RingBuffer, UnderrunPlaysWhatThereIsThenWaitsForPrebufferAgain) {
  ManualClock clock;
  RingBuffer ring = RingBuffer::watch(clock);
  ring.write(ramp(3200));
  // The read asks for 800 samples more than the ring holds. It gets all 3200, then zeros, and
  // coming up short is what clears primed().
  auto out = readOut(ring, 4000);
  EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 3200), ramp(3200));
  EXPECT_TRUE(allZero(std::vector<float>(out.begin() + 3200, out.end())));
  EXPECT_FALSE(ring.primed());
  EXPECT_EQ(ring.stored(), 0);
  // Less than a prebuffer after an underrun stays silent and unconsumed.
  ring.write(ramp(3000, 5000));
  EXPECT_TRUE(allZero(readOut(ring, 100)));
  EXPECT_EQ(ring.stored(), 3000);
  // 3000 + 200 reaches the prebuffer exactly. Playback resumes at 5000, the first sample written
  // after the underrun.
  ring.write(ramp(200, 8000));
  EXPECT_EQ(readOut(ring, 2), (std::vector<float>{5000, 5001}));
}

TEST(RingBuffer, ReadingExactlyWhatIsStoredStaysPrimedUntilTheNextRead) {
  ManualClock clock;
  RingBuffer ring = RingBuffer::watch(clock);
  ring.write(ramp(4000));
  // The request is met in full, so the ring stays primed although it is now empty. Only a read
  // that falls short ends playback.
  EXPECT_EQ(readOut(ring, 4000), ramp(4000));
  EXPECT_EQ(ring.stored(), 0);
  EXPECT_TRUE(ring.primed());
  // Primed, so a small write plays at once rather than waiting for a prebuffer.
  ring.write(ramp(10, 9000));
  EXPECT_EQ(readOut(ring, 10), ramp(10, 9000));
  EXPECT_TRUE(ring.primed());
  EXPECT_TRUE(allZero(readOut(ring, 64)));
  EXPECT_FALSE(ring.primed());
}

TEST(RingBuffer, TrimKeepsTheNewestPrebufferWhenTooFarBehind) {
  ManualClock clock;
  RingBuffer ring = RingBuffer::watch(clock);
  ring.write(ramp(25000));
  // 25000 stored is over the limit of 24000, so the read first skips 25000 - 3200 = 21800 samples
  // and starts at 21801. The trim goes down to the prebuffer, not merely back to the limit.
  EXPECT_EQ(readOut(ring, 100), ramp(100, 25000 - 3200 + 1));
  EXPECT_EQ(ring.stored(), 3100);
  EXPECT_EQ(ring.lostSamples(), 25000 - 3200);
  // At exactly maxLatency nothing is trimmed.
  RingBuffer exact = RingBuffer::watch(clock);
  // The comparison is strict: 24000 stored is still allowed, one more would trigger the trim.
  exact.write(ramp(24000));
  EXPECT_EQ(readOut(exact, 5), ramp(5));
  EXPECT_EQ(exact.stored(), 23995);
  EXPECT_EQ(exact.lostSamples(), 0);
}

TEST(RingBuffer, OverfullWriteKeepsOnlyTheNewestCapacity) {
  ManualClock clock;
  RingBuffer ring = RingBuffer::watch(clock);
  ring.write(ramp(40000));
  EXPECT_EQ(ring.stored(), 32000);
  EXPECT_EQ(ring.writeIndex(), 40000 % 32000);
  // The two indices are equal when the ring is full as well as when it is empty, so only stored()
  // tells the states apart.
  EXPECT_EQ(ring.readIndex(), ring.writeIndex());
  EXPECT_EQ(ring.lostSamples(), 40000 - 32000);

  // With no trim in the way the survivors can be read back: the last ten of twenty-five.
  RingBuffer small(clock, 10, 1.0, 0.0, 1.0);
  // The ring holds 10 samples and its latency limit is also 10, so no trim can happen. Of 25
  // written, 15 are lost, and both indices end at 25 % 10 = 5.
  small.write(ramp(25));
  EXPECT_EQ(small.stored(), 10);
  EXPECT_EQ(small.readIndex(), 5);
  EXPECT_EQ(readOut(small, 10), ramp(10, 16));
  // Filling up across several writes drops the oldest the same way.
  small.write(ramp(7, 100));
  // The read above emptied the ring, so these two writes put 14 samples into 10 places. The oldest
  // four, 100 to 103, are dropped, which adds 4 to the 15 already lost.
  small.write(ramp(7, 200));
  EXPECT_EQ(readOut(small, 10),
            (std::vector<float>{104, 105, 106, 200, 201, 202, 203, 204, 205, 206}));
  EXPECT_EQ(small.lostSamples(), 15 + 4);
  // Emptying the ring on purpose loses nothing.
  small.write(ramp(6));
  // Six samples are still stored here, yet the loss count must not move: it counts overwritten and
  // trimmed samples, not discarded ones.
  small.reset();
  EXPECT_EQ(small.lostSamples(), 15 + 4);
}

TEST(RingBuffer, HoldSilencesReadsWhileWritesAccumulate) {
  ManualClock clock;
  RingBuffer ring = RingBuffer::watch(clock);
  ring.write(ramp(4000));
  EXPECT_EQ(readOut(ring, 100), ramp(100));
  ASSERT_TRUE(ring.primed());

  ring.hold(0.45);
  ring.write(ramp(1000, 4001));
  EXPECT_TRUE(allZero(readOut(ring, 512)));
  // 4000 - 100 + 1000: the held read consumed nothing. The ring also stays primed, so playback can
  // go on after the hold without gathering a new prebuffer.
  EXPECT_EQ(ring.stored(), 4900);
  EXPECT_TRUE(ring.primed());
  // Stops one millisecond short of the 0.45 s hold. The next advance lands on its end, where reads
  // must already play.
  clock.advance(0.449);
  EXPECT_TRUE(allZero(readOut(ring, 512)));
  clock.advance(0.001);
  // The hold is over: play from the oldest sample still held.
  EXPECT_EQ(readOut(ring, 3), (std::vector<float>{101, 102, 103}));
}

TEST(RingBuffer, HoldLeavesAWaitingRingWaiting) {
  ManualClock clock;
  RingBuffer ring = RingBuffer::watch(clock);
  ring.hold(0.85);
  ring.write(ramp(5000));
  EXPECT_TRUE(allZero(readOut(ring, 256)));
  // 5000 samples are more than the prebuffer, but a held read goes silent before it gets as far as
  // priming the ring.
  EXPECT_FALSE(ring.primed());
  EXPECT_EQ(ring.stored(), 5000);
  clock.advance(0.85);
  EXPECT_EQ(readOut(ring, 2), (std::vector<float>{1, 2}));
}

TEST(RingBuffer, LongHoldThenTrimJumpsToTheNewest) {
  ManualClock clock;
  RingBuffer ring = RingBuffer::watch(clock);
  ring.hold(2.0);
  // 30000 fits within the capacity of 32000, so the write drops nothing. It does exceed the
  // latency limit of 24000, so the trim makes playback begin at 26801.
  ring.write(ramp(30000));
  EXPECT_TRUE(allZero(readOut(ring, 256)));
  clock.advance(2.0);
  EXPECT_EQ(readOut(ring, 2), (std::vector<float>{30000 - 3200 + 1, 30000 - 3200 + 2}));
}

TEST(RingBuffer, LaterHoldReplacesEarlierEvenIfShorter) {
  ManualClock clock;
  RingBuffer ring = RingBuffer::watch(clock);
  ring.write(ramp(3200));
  ring.hold(10);
  // Each call sets a new end for the hold and does not keep the later of the two. Here 0.1 s
  // replaces 10 s; further down 10 s replaces 0.1 s, so 5 s later the ring is still silent.
  ring.hold(0.1);
  clock.advance(0.1);
  EXPECT_EQ(readOut(ring, 1), (std::vector<float>{1}));
  ring.hold(0.1);
  ring.hold(10);
  clock.advance(5);
  EXPECT_TRUE(allZero(readOut(ring, 1)));
}

TEST(RingBuffer, HoldFollowsUptimeNotWallTime) {
  ManualClock clock;
  RingBuffer ring = RingBuffer::watch(clock);
  ring.write(ramp(3200));
  ring.hold(1.0);
  // Puts the wall time an hour ahead without letting uptime pass. A hold measured by wall time
  // would be over at once.
  clock.setWall(clock.now() + 3600);
  EXPECT_TRUE(allZero(readOut(ring, 1)));
  clock.advance(1.0);
  EXPECT_EQ(readOut(ring, 1), (std::vector<float>{1}));
}

TEST(RingBuffer, ResetDuringPlaybackWaitsForNewPrebuffer) {
  ManualClock clock;
  RingBuffer ring = RingBuffer::watch(clock);
  ring.write(std::vector<float>(5000, 0.5f));
  // The temporary vector lives until the end of the full expression, so its pointer stays valid
  // for the whole call. The samples are thrown away; the read is there to prime the ring.
  ring.read(std::vector<float>(10).data(), 10);
  ASSERT_TRUE(ring.primed());
  // Saved because reset() empties the ring but must leave the meter and the time of the last write
  // as they were.
  const float level = ring.lastLevel();
  const double writtenAt = ring.lastWriteAt();
  ring.reset();
  EXPECT_EQ(ring.stored(), 0);
  EXPECT_EQ(ring.readIndex(), 0);
  EXPECT_EQ(ring.writeIndex(), 0);
  EXPECT_FALSE(ring.primed());
  EXPECT_EQ(ring.lastLevel(), level);
  EXPECT_EQ(ring.lastWriteAt(), writtenAt);
  ring.write(ramp(3199, 7));
  EXPECT_TRUE(allZero(readOut(ring, 16)));
  // The 3200th sample since the reset. Samples written before the reset do not count towards the
  // prebuffer, and playback starts at 7.
  ring.write(ramp(1, 9999));
  EXPECT_EQ(readOut(ring, 2), (std::vector<float>{7, 8}));
}

TEST(RingBuffer, MetersEachWriteInDecibels) {
  ManualClock clock;
  struct Case {
    const char* name;
    std::vector<float> samples;
    float expected;
  };
  std::vector<float> square(480);
  // Alternates every 24 samples between -1 and 1, so the rms is exactly 1, or 0 dBFS.
  for (size_t i = 0; i < square.size(); ++i) square[i] = (i / 24) % 2 ? 1.0f : -1.0f;
  const float at55 = std::pow(10.0f, -55.0f / 20.0f);
  const std::vector<Case> cases = {
      {"full-scale square", square, 1.0f},
      {"rms 0.01 is -40 dBFS", std::vector<float>(256, 0.01f), 15.0f / 55.0f},
      {"rms 0.01 as a square", {0.01f, -0.01f, 0.01f, -0.01f}, 15.0f / 55.0f},
      {"-27.5 dBFS is halfway", std::vector<float>(100, std::pow(10.0f, -27.5f / 20.0f)), 0.5f},
      {"-55 dBFS", std::vector<float>(100, at55), 0.0f},
      {"below -55 dBFS", std::vector<float>(100, 0.0005f), 0.0f},
      {"silence", std::vector<float>(100, 0.0f), 0.0f},
      {"above full scale clamps", std::vector<float>(100, 2.0f), 1.0f},
      {"empty write", {}, 0.0f},
  };
  for (const auto& c : cases) {
    RingBuffer ring = RingBuffer::watch(clock);
    // Drives the level to 1 first, so that a write which failed to update the meter would show.
    // This matters most for the cases that expect 0, the empty write among them.
    ring.write(std::vector<float>(10, 1.0f));
    ASSERT_EQ(ring.lastLevel(), 1.0f);
    ring.write(c.samples);
    EXPECT_NEAR(ring.lastLevel(), c.expected, 1e-4) << c.name;
  }
}

TEST(RingBuffer, EmptyWriteStillRefreshesTheWriteTime) {
  ManualClock clock;
  RingBuffer ring = RingBuffer::watch(clock);
  ring.write(std::vector<float>(100, 0.5f));
  clock.advance(3);
  // A null pointer is accepted with a count of zero. The level drops to 0 and the time moves on,
  // while the 100 stored samples stay.
  ring.write(nullptr, 0);
  EXPECT_EQ(ring.lastWriteAt(), clock.now());
  EXPECT_EQ(ring.lastLevel(), 0.0f);
  EXPECT_EQ(ring.stored(), 100);
}

TEST(RingBuffer, RecentLevelFadesHalfASecondAfterTheLastWrite) {
  ManualClock clock(1000.0);  // quarter seconds add up exactly from here
  RingBuffer ring = RingBuffer::watch(clock);
  ring.write(std::vector<float>(100, 0.01f));
  const float level = ring.lastLevel();
  ASSERT_GT(level, 0.2f);
  EXPECT_EQ(ring.recentLevel(), level);
  clock.advance(0.25);
  EXPECT_EQ(ring.recentLevel(), level);
  // Exactly 0.5 s after the write the reading is already 0, so the limit itself counts as faded.
  clock.advance(0.25);
  EXPECT_EQ(ring.recentLevel(), 0.0f);
  EXPECT_EQ(ring.lastLevel(), level) << "only the reading fades";
  ring.write(std::vector<float>(100, 0.01f));
  EXPECT_EQ(ring.recentLevel(), level);
}

// The ring as written step by step: one sample at a time, with the same rules, to check the
// block copies and index arithmetic against.
class ModelRing {
 public:
  // Takes sizes in samples, whereas RingBuffer takes a rate and durations in seconds.
  ModelRing(int64_t capacity, int64_t prebuffer, int64_t maxLatency)
      : storage_(capacity), prebuffer_(prebuffer), maxLatency_(maxLatency) {}
  void write(const std::vector<float>& samples) {
    const int64_t cap = static_cast<int64_t>(storage_.size());
    for (float s : samples) {
      storage_[w_] = s;
      w_ = (w_ + 1) % cap;
      // In a full ring the new sample has just replaced the oldest one, so the read position must
      // step past it and the count stays at capacity.
      if (stored_ == cap) {
        r_ = (r_ + 1) % cap;
        ++lost_;
      } else {
        ++stored_;
      }
    }
  }
  std::vector<float> read(size_t n) {
    const int64_t cap = static_cast<int64_t>(storage_.size());
    std::vector<float> out(n, 0.0f);
    // Priming is checked before the trim and the copy. A ring still short of its prebuffer returns
    // silence with nothing changed.
    if (!primed_) {
      if (stored_ < prebuffer_) return out;
      primed_ = true;
    }
    // With a prebuffer of 40 and a limit of 210, 250 stored samples move the read position on by
    // 210 and leave the newest 40.
    if (stored_ > maxLatency_) {
      lost_ += stored_ - prebuffer_;
      r_ = (r_ + stored_ - prebuffer_) % cap;
      stored_ = prebuffer_;
    }
    size_t k = 0;
    for (; k < n && stored_ > 0; ++k) {
      out[k] = storage_[r_];
      r_ = (r_ + 1) % cap;
      --stored_;
    }
    // Any shortfall, even one sample, makes the next read wait for a prebuffer. A read of zero
    // samples never falls short.
    if (k < n) primed_ = false;
    return out;
  }
  // Leaves lost_ alone, since the real ring's count also survives a reset.
  void reset() {
    r_ = w_ = stored_ = 0;
    primed_ = false;
  }
  int64_t r_ = 0, w_ = 0, stored_ = 0, lost_ = 0;
  bool primed_ = false;

 private:
  std::vector<float> storage_;
  int64_t prebuffer_, maxLatency_;
};

TEST(RingBuffer, MatchesSampleBySampleModelOverRandomOperations) {
  ManualClock clock;
  // The fixed seed repeats the same sequence on every run, so a reported step number can be
  // reproduced.
  std::mt19937 random(20240611);
  RingBuffer ring(clock, 100, 3.0, 0.4, 2.1);  // capacity 300, prebuffer 40, max 210
  ModelRing model(300, 40, 210);
  float next = 1;
  for (int step = 0; step < 20000; ++step) {
    const int op = static_cast<int>(random() % 100);
    if (op < 50) {
      // One write in eight may reach 699 samples, over twice the capacity of 300, to exercise
      // overwriting and wrapping. The rest stay below 60, and zero is possible in both.
      const size_t n = random() % 8 == 0 ? random() % 700 : random() % 60;
      const auto samples = ramp(n, next);
      next += static_cast<float>(n);
      // Starting again from 1 keeps the values well inside the range where float holds whole
      // numbers exactly.
      if (next > 1e6f) next = 1;
      ring.write(samples);
      model.write(samples);
    } else if (op < 99) {
      const size_t n = random() % 8 == 0 ? random() % 400 : random() % 50;
      ASSERT_EQ(readOut(ring, n), model.read(n)) << "step " << step;
    } else {
      ring.reset();
      model.reset();
    }
    // Positions and counts are compared after every operation, so a difference is reported at the
    // step that caused it and not at some later read.
    ASSERT_EQ(ring.readIndex(), model.r_) << "step " << step;
    ASSERT_EQ(ring.writeIndex(), model.w_) << "step " << step;
    ASSERT_EQ(ring.stored(), model.stored_) << "step " << step;
    ASSERT_EQ(ring.primed(), model.primed_) << "step " << step;
    ASSERT_EQ(ring.lostSamples(), model.lost_) << "step " << step;
  }
}

TEST(RingBuffer, ProducerRenderAndMainThreadsShareOneRing) {
  ManualClock clock;
  RingBuffer ring(clock, 1000, 2.0, 0.2, 1.5);  // capacity 2000, prebuffer 200, max 1500
  constexpr int kTotal = 300000;
  std::atomic<bool> writing{true};
  // The render thread only ever turns this to false, and the main thread checks it after joining.
  std::atomic<bool> ordered{true};

  std::thread producer([&] {
    std::mt19937 random(1);
    std::vector<float> chunk;
    chunk.reserve(700);
    int next = 1;
    while (next <= kTotal) {
      // Between 1 and 700 samples, cut to what remains: at next = 299990 at most 11 are left, so
      // the last value written is exactly kTotal.
      const int n = std::min<int>(1 + static_cast<int>(random() % 700), kTotal - next + 1);
      chunk.resize(static_cast<size_t>(n));
      std::iota(chunk.begin(), chunk.end(), static_cast<float>(next));
      ring.write(chunk);
      next += n;
    }
    writing = false;
  });
  std::thread render([&] {
    std::vector<float> out(256);
    float last = 0;
    // Silence is 0; audio is strictly increasing, whatever was dropped on the way.
    auto check = [&] {
      ring.read(out.data(), out.size());
      for (float s : out) {
        if (s == 0.0f) continue;
        // last carries over from one read to the next, so a repeated or reordered sample is caught
        // across calls too. Gaps from overwrites, trims and resets pass.
        if (s <= last || s > kTotal) ordered = false;
        last = s;
      }
    };
    while (writing) check();
    // Reads on after the producer has finished, to check what is still in the ring as well.
    for (int i = 0; i < 20; ++i) check();
  });
  // The main thread's calls, interleaved at will.
  for (int i = 0; writing; ++i) {
    // The other threads may change the ring between any two calls, so each value is checked only
    // against fixed bounds, never against another reading.
    const int64_t stored = ring.stored();
    EXPECT_GE(stored, 0);
    EXPECT_LE(stored, ring.capacity());
    EXPECT_LE(ring.bufferedSeconds(), 2.0);
    const float level = ring.recentLevel();
    EXPECT_TRUE(level >= 0.0f && level <= 1.0f);
    // The clock moves 0.0005 s per pass, so a hold lasts about two passes. The differing intervals
    // of 50 and 97 make holds and resets fall at varying distances from each other.
    if (i % 50 == 0) ring.hold(0.001);
    if (i % 97 == 0) ring.reset();
    clock.advance(0.0005);
    std::this_thread::yield();
  }
  producer.join();
  render.join();
  EXPECT_TRUE(ordered);
  // Relates three separate calls, which is meaningful only now that both threads have been joined
  // and nothing can change the ring in between.
  EXPECT_EQ(ring.writeIndex(), (ring.readIndex() + ring.stored()) % ring.capacity());

  // Once quiet, the ring still behaves: a fresh prebuffer plays in order.
  clock.advance(1.0);
  ring.reset();
  // Exactly one prebuffer, 1000 * 0.2 = 200 samples. The values start above kTotal, so none can be
  // mistaken for a leftover from the threads.
  ring.write(ramp(200, kTotal + 1));
  EXPECT_EQ(readOut(ring, 3), ramp(3, kTotal + 1));
}

}  // namespace
}  // namespace quorell
