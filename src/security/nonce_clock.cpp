// The process-wide nonce clock: a random prefix and a counter that never repeats.
#include "security/nonce_clock.hpp"

#include <cmath>

#include "platform/base/crypto.hpp"

namespace quorell {
namespace {

NonceClock::Prefix randomPrefix() {
  NonceClock::Prefix prefix{};
  crypto::randomBytes(prefix);
  return prefix;
}

}  // namespace

NonceClock::NonceClock() : prefix_(randomPrefix()) {}

NonceClock& NonceClock::shared() {
  // Never destroyed: channels on other threads may still seal while the process exits.
  static NonceClock* clock = new NonceClock();
  return *clock;
}

uint64_t NonceClock::next(double now) {
  // Clamped to 2^62 so that `last + 1` can never wrap, whatever time a caller passes.
  constexpr double kCeiling = 4611686018427387904.0;
  const double micros = now > 0 ? std::fmin(now * 1e6, kCeiling) : 0.0;
  const auto candidate = static_cast<uint64_t>(micros);
  std::lock_guard guard(lock_);
  last_ = candidate > last_ ? candidate : last_ + 1;
  return last_;
}

}  // namespace quorell
