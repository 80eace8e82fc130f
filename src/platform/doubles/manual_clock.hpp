// A clock for tests and simulations that moves only when told.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/clock.hpp"

namespace quorell {

// A clock that moves only when told; both readings advance together. Safe to read from any
// thread while a test thread moves it.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(double wallStart = 1'765'000'000.0, uint64_t uptimeStart = 1'000'000'000)
      : wall_(wallStart), uptime_(uptimeStart) {}
  double now() const override { return wall_.load(); }
  uint64_t uptimeNanoseconds() const override { return uptime_.load(); }
  void advance(double seconds) {
    wall_.store(wall_.load() + seconds);
    uptime_.fetch_add(static_cast<uint64_t>(seconds * 1e9));
  }
  // Steps only the wall clock (as when the user sets the time); uptime is unaffected.
  void setWall(double seconds) { wall_.store(seconds); }

 private:
  std::atomic<double> wall_;
  std::atomic<uint64_t> uptime_;
};

}  // namespace quorell
