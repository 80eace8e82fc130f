// Bounds what peers that have not proven themselves can hold on a listener: a connection stays
// a stranger until its peer delivers one frame the hub accepts. Strangers are capped in number
// (the oldest makes room for a newcomer) and in time (one that has proven nothing after the
// idle limit is closed). Known connections are never chosen; at most one connection at a time
// is exempt on the strength of a pairing message alone. Time is passed in, in seconds on
// any monotonic scale, so the rules run under virtual time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace quorell {

// A listener's bounds on strangers. A real device proves itself with its first frame, sent as
// soon as it connects (a hello and a pairing message or a sealed frame), so 10 s is ample even
// over a lossy network with TCP's retransmission back-off (1 + 2 + 4 s); 128 leaves room for
// every device of a household reconnecting at once and for bursts of fresh HTTP posts, while
// two listeners' strangers stay far below the 1,024 descriptors a session gives by default.
// One address may hold only half the strangers, so a flood from one machine pushes out its
// own connections rather than everyone's. Known peers are bounded too (a device needs a
// handful of connections; a peer that opens more loses its oldest).
struct StrangerLimits {
  size_t capacity = 128;
  double idleSeconds = 10.0;
  size_t perSource = 64;
  size_t knownPerSource = 32;
  size_t knownCapacity = 256;
};

class StrangerLimiter {
 public:
  using Id = uint64_t;

  // At most `capacity` (at least 1) strangers at once, each for at most `idleLimit` seconds;
  // the other bounds as `StrangerLimits` gives them.
  StrangerLimiter(size_t capacity, double idleLimit);
  explicit StrangerLimiter(const StrangerLimits& limits);

  // A connection from `source` arrived at `now`; returns its id. `evicted` receives the
  // connections to close to make room (oldest first): the source's own oldest stranger when it
  // holds its share, else the oldest stranger of all when every place is taken.
  Id arrived(double now, const std::string& source, std::vector<Id>& evicted);
  Id arrived(double now, std::vector<Id>& evicted) { return arrived(now, {}, evicted); }
  // The connection's peer delivered a frame the hub accepted: it is no longer limited in time.
  // Returns the known connections to close to keep within the known bounds (oldest first).
  std::vector<Id> known(Id id);
  // The hub answered a plain pairing message on it. That proves nothing about the peer (anyone
  // can repeat one), yet a device waits on its connection while the user reads the code: only
  // the latest connection answered so is kept past the limits. Returns the one it replaces,
  // which the server closes; a connection known through an opened frame stays as it is.
  std::optional<Id> pairing(Id id);
  // The connection closed for its own reasons.
  void gone(Id id);
  // Strangers whose idle limit has run out by `now`, oldest first; they are forgotten here.
  std::vector<Id> expired(double now);
  // When the next stranger runs out of time, if any is waiting.
  std::optional<double> nextDeadline() const;

  bool isStranger(Id id) const { return strangers_.count(id) != 0; }
  bool isKnown(Id id) const { return known_.count(id) != 0; }
  size_t strangers() const { return strangers_.size(); }
  size_t capacity() const { return limits_.capacity; }

 private:
  using BySource = std::unordered_map<std::string, std::set<Id>>;
  void forgetStranger(Id id);
  void forgetKnown(Id id);
  // Takes `id` out of its source's set in `bySource`, dropping the set once empty.
  void leaveSource(BySource& bySource, Id id);

  const StrangerLimits limits_;
  Id next_ = 1;
  // Ids grow with arrival, so each map's and set's order is the arrival order.
  std::map<Id, double> strangers_;
  std::set<Id> known_;
  std::unordered_map<Id, std::string> sourceOf_;
  BySource strangersFrom_;
  BySource knownFrom_;
  std::optional<Id> pairing_;
};

}  // namespace quorell
