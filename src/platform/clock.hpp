// Time as the components see it: wall-clock seconds since 1970 and monotonic uptime.
#pragma once

#include <cstdint>

namespace quorell {

class Clock {
 public:
  virtual ~Clock() = default;
  // Wall-clock seconds since 1970-01-01 00:00:00 UTC, with a fraction.
  virtual double now() const = 0;
  // Monotonic nanoseconds since an arbitrary start (system uptime).
  virtual uint64_t uptimeNanoseconds() const = 0;
};

// The system's clocks.
class SystemClock final : public Clock {
 public:
  double now() const override;
  uint64_t uptimeNanoseconds() const override;
  // One instance serves the whole process; it has no state.
  static SystemClock& instance();
};

}  // namespace quorell
