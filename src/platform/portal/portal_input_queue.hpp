// The input calls of one remote-desktop session, sent strictly one after another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <string>

namespace quorell {

// The portal hands calls that arrive together to separate workers and passes them on in
// whatever order those finish: a key's release can overtake its press (the key then stays held
// and repeats) and a modifier can arrive after the key it modifies. So a call leaves only once
// the previous one was answered. Main thread only; bus-free, so that the order is testable.
class PortalInputQueue {
 public:
  enum class Kind { key, axis, axisDiscrete };
  struct Call {
    Kind kind = Kind::key;
    int32_t code = 0;  // key: the evdev code
    bool pressed = false;
    double dx = 0, dy = 0;  // axis: pixels, positive dy scrolls down
    bool finish = false;    // axis: the end of one scroll
    int32_t steps = 0;      // axisDiscrete: vertical notches
    bool operator==(const Call&) const = default;
  };
  // The portal's answer to one call: nullopt, or the name of the error it replied with.
  using Answer = std::optional<std::string>;
  // Sends `call` and runs `answered` exactly once, on a later turn, with the portal's answer.
  using Sender = std::function<void(const Call& call, std::function<void(Answer)> answered)>;

  // Calls waiting for their turn beyond this are dropped: a portal that stopped answering must
  // not make the program hold an ever longer backlog (nor replay it late into the wrong window).
  static constexpr size_t kCapacity = 64;

  explicit PortalInputQueue(Sender sender);

  static Call key(int32_t code, bool pressed) { return {Kind::key, code, pressed}; }
  static Call axis(double dx, double dy, bool finish) {
    return {Kind::axis, 0, false, dx, dy, finish};
  }
  static Call axisDiscrete(int32_t steps) {
    return {Kind::axisDiscrete, 0, false, 0, 0, false, steps};
  }

  // Queues a call; false when it was dropped for want of room. A key's release is never dropped
  // while its press is queued or was delivered, and a key's press that was dropped drops its
  // release too, so every press that goes out has its release after it.
  // `refused` runs instead of the failure handler when the portal turns down an axis call.
  bool push(Call call, std::function<void()> refused = nullptr);
  // Forgets everything, also the answers still to come: the session is gone and took whatever
  // it held down with it.
  void clear();
  // A key or notch call the portal turned down: runs once, after the queue was emptied and
  // releases of the keys still down were sent (their answers are not waited for). The queue
  // then takes nothing until clear().
  std::function<void(const std::string& error)> onKeyFailure;

  size_t waiting() const { return waiting_.size(); }
  bool busy() const { return inFlight_; }
  // Keys whose press was queued or delivered and whose release was not yet queued.
  const std::set<int32_t>& held() const { return held_; }

 private:
  struct Entry {
    Call call;
    std::function<void()> refused;
  };
  void sendNext();
  void answered(uint64_t generation, const Entry& entry, Answer answer);
  void failKeys(const std::string& error);

  Sender sender_;
  std::deque<Entry> waiting_;
  std::set<int32_t> held_;
  std::set<int32_t> dropped_;
  // Keys whose press went out and whose release did not: what a failure must let up.
  std::set<int32_t> sentDown_;
  bool inFlight_ = false;
  bool failing_ = false;
  uint64_t generation_ = 0;
};

}  // namespace quorell
