// Process-wide nonce source: a random 4-byte prefix and a strictly increasing microsecond count.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

namespace quorell {

class NonceClock {
 public:
  using Prefix = std::array<uint8_t, 4>;
  // A clock with a fresh random prefix.
  NonceClock();
  // A clock with a given prefix (reproducing known vectors).
  explicit NonceClock(Prefix prefix) : prefix_(prefix) {}
  NonceClock(const NonceClock&) = delete;
  NonceClock& operator=(const NonceClock&) = delete;

  // The instance every computer-side channel uses; made on first use.
  static NonceClock& shared();

  const Prefix& prefix() const { return prefix_; }
  // max(now in microseconds since 1970 (clamped at 0), last + 1); never repeats.
  uint64_t next(double now);

 private:
  const Prefix prefix_;
  std::mutex lock_;
  uint64_t last_ = 0;
};

}  // namespace quorell
