/*
 * Reads the realtime clock for wall time in fractional seconds and the monotonic clock for uptime
 * in whole nanoseconds, so setting the date moves only now().
 */
#include "platform/clock.hpp"

#include <chrono>
#include <ctime>

namespace quorell {

double SystemClock::now() const {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

uint64_t SystemClock::uptimeNanoseconds() const {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000ull + static_cast<uint64_t>(ts.tv_nsec);
}

SystemClock& SystemClock::instance() {
  static SystemClock clock;
  return clock;
}

}  // namespace quorell
