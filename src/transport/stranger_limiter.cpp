/*
 * Tracks connection ids through three exclusive roles: stranger, the single pairing connection,
 * and known. arrived() creates a stranger, pairing() and known() move it on, and expired() drops
 * those out of time. Methods that return or fill in ids have already taken them out of their role,
 * and the caller does the closing. sourceOf_ keeps an id's source until gone(), so each id needs a
 * final gone() call, whatever ended it.
 */
#include "transport/stranger_limiter.hpp"

#include <algorithm>
#include <utility>

namespace quorell {

namespace {

StrangerLimits withCapacity(size_t capacity, double idleLimit) {
  StrangerLimits limits;
  limits.capacity = capacity;
  limits.idleSeconds = idleLimit;
  return limits;
}

// Capacities are raised first because std::clamp needs its lower bound not above its upper one. A
// capacity of 16 with the default perSource of 64 gives perSource 16. A capacity of at least 1
// also keeps arrived() from looking for an oldest stranger in an empty map.
StrangerLimits sane(StrangerLimits limits) {
  limits.capacity = std::max<size_t>(limits.capacity, 1);
  limits.perSource = std::clamp<size_t>(limits.perSource, 1, limits.capacity);
  limits.knownCapacity = std::max<size_t>(limits.knownCapacity, 1);
  limits.knownPerSource = std::clamp<size_t>(limits.knownPerSource, 1, limits.knownCapacity);
  return limits;
}

}  // namespace

StrangerLimiter::StrangerLimiter(size_t capacity, double idleLimit)
    : StrangerLimiter(withCapacity(capacity, idleLimit)) {}

StrangerLimiter::StrangerLimiter(const StrangerLimits& limits) : limits_(sane(limits)) {}

StrangerLimiter::Id StrangerLimiter::arrived(double now, const std::string& source,
                                             std::vector<Id>& evicted) {
  // The source's own share is checked first, which usually spares others: with 128 places taken
  // and 64 held by this source, dropping its oldest leaves 127, so the loop below evicts nobody.
  if (auto mine = strangersFrom_.find(source);
      mine != strangersFrom_.end() && mine->second.size() >= limits_.perSource) {
    const Id oldest = *mine->second.begin();
    evicted.push_back(oldest);
    forgetStranger(oldest);
  }
  while (strangers_.size() >= limits_.capacity) {
    const Id oldest = strangers_.begin()->first;
    evicted.push_back(oldest);
    forgetStranger(oldest);
  }
  const Id id = next_++;
  // `now` must not go backwards between calls, since expiry relies on id order matching time
  // order.
  strangers_.emplace(id, now);
  sourceOf_.emplace(id, source);
  strangersFrom_[source].insert(id);
  return id;
}

std::vector<StrangerLimiter::Id> StrangerLimiter::known(Id id) {
  std::vector<Id> closing;
  // Repeated calls for a known connection change nothing, so this may be called for each accepted
  // frame.
  if (known_.count(id)) return closing;
  const bool tracked = sourceOf_.count(id) != 0;
  forgetStranger(id);
  if (pairing_ == id) pairing_.reset();
  if (!tracked) return closing;
  const std::string& source = sourceOf_[id];
  known_.insert(id);
  std::set<Id>& mine = knownFrom_[source];
  mine.insert(id);
  if (mine.size() > limits_.knownPerSource) closing.push_back(*mine.begin());
  // Forgotten before the total is checked, so this removal counts there too: 257 known falls back
  // to 256 and no second connection is closed.
  for (const Id old : closing) forgetKnown(old);
  while (known_.size() > limits_.knownCapacity) {
    closing.push_back(*known_.begin());
    forgetKnown(*known_.begin());
  }
  return closing;
}

std::optional<StrangerLimiter::Id> StrangerLimiter::pairing(Id id) {
  if (pairing_ == id || !strangers_.count(id)) return std::nullopt;
  // Leaving strangers_ frees a stranger's place and removes the deadline, since expired() looks
  // only there.
  forgetStranger(id);
  // Still tracked by source, so that the place it holds is counted nowhere else.
  return std::exchange(pairing_, id);
}

void StrangerLimiter::gone(Id id) {
  forgetStranger(id);
  forgetKnown(id);
  if (pairing_ == id) pairing_.reset();
  // Erased last, because leaveSource() needs the entry to find which per-source set holds the id.
  sourceOf_.erase(id);
}

// The limit is inclusive and uses the same sum as nextDeadline(): a stranger from 5.0 with a limit
// of 10 is returned at exactly 15.0.
std::vector<StrangerLimiter::Id> StrangerLimiter::expired(double now) {
  std::vector<Id> out;
  // Arrival order is also deadline order: every stranger gets the same time.
  while (!strangers_.empty() && strangers_.begin()->second + limits_.idleSeconds <= now) {
    out.push_back(strangers_.begin()->first);
    forgetStranger(out.back());
  }
  return out;
}

std::optional<double> StrangerLimiter::nextDeadline() const {
  if (strangers_.empty()) return std::nullopt;
  return strangers_.begin()->second + limits_.idleSeconds;
}

void StrangerLimiter::forgetStranger(Id id) {
  if (strangers_.erase(id)) leaveSource(strangersFrom_, id);
}

void StrangerLimiter::forgetKnown(Id id) {
  if (known_.erase(id)) leaveSource(knownFrom_, id);
}

void StrangerLimiter::leaveSource(BySource& bySource, Id id) {
  auto source = sourceOf_.find(id);
  if (source == sourceOf_.end()) return;
  auto mine = bySource.find(source->second);
  if (mine == bySource.end()) return;
  mine->second.erase(id);
  // Empty sets are dropped so that the map holds no entry for sources without connections in that
  // role.
  if (mine->second.empty()) bySource.erase(mine);
}

}  // namespace quorell
