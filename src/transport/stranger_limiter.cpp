#include "transport/stranger_limiter.hpp"

#include <algorithm>
#include <utility>

namespace quorell {

StrangerLimiter::StrangerLimiter(size_t capacity, double idleLimit)
    : capacity_(std::max<size_t>(capacity, 1)), idleLimit_(idleLimit) {}

StrangerLimiter::Id StrangerLimiter::arrived(double now, std::vector<Id>& evicted) {
  while (strangers_.size() >= capacity_) {
    evicted.push_back(strangers_.begin()->first);
    strangers_.erase(strangers_.begin());
  }
  const Id id = next_++;
  strangers_.emplace(id, now);
  return id;
}

void StrangerLimiter::known(Id id) {
  strangers_.erase(id);
  if (pairing_ == id) pairing_.reset();
}

std::optional<StrangerLimiter::Id> StrangerLimiter::pairing(Id id) {
  if (pairing_ == id || !strangers_.erase(id)) return std::nullopt;
  return std::exchange(pairing_, id);
}

void StrangerLimiter::gone(Id id) {
  strangers_.erase(id);
  if (pairing_ == id) pairing_.reset();
}

std::vector<StrangerLimiter::Id> StrangerLimiter::expired(double now) {
  std::vector<Id> out;
  // Arrival order is also deadline order: every stranger gets the same time.
  while (!strangers_.empty() && strangers_.begin()->second + idleLimit_ <= now) {
    out.push_back(strangers_.begin()->first);
    strangers_.erase(strangers_.begin());
  }
  return out;
}

std::optional<double> StrangerLimiter::nextDeadline() const {
  if (strangers_.empty()) return std::nullopt;
  return strangers_.begin()->second + idleLimit_;
}

}  // namespace quorell
