#include "platform/portal/portal_input_queue.hpp"

#include <utility>
#include <vector>

namespace quorell {

PortalInputQueue::PortalInputQueue(Sender sender) : sender_(std::move(sender)) {}

bool PortalInputQueue::push(Call call, std::function<void()> refused) {
  if (failing_) return false;
  const bool full = waiting_.size() >= kCapacity;
  if (call.kind == Kind::key) {
    if (call.pressed) {
      if (full || held_.count(call.code)) {
        // A press with no room (or pressing what is already down) goes, and so will its release.
        if (!held_.count(call.code)) dropped_.insert(call.code);
        return false;
      }
      held_.insert(call.code);
    } else if (dropped_.erase(call.code)) {
      return false;
    } else if (held_.erase(call.code) == 0 && full) {
      return false;
    }
  } else if (full) {
    return false;
  }
  waiting_.push_back({call, std::move(refused)});
  sendNext();
  return true;
}

void PortalInputQueue::clear() {
  ++generation_;
  waiting_.clear();
  held_.clear();
  dropped_.clear();
  sentDown_.clear();
  inFlight_ = false;
  failing_ = false;
}

void PortalInputQueue::sendNext() {
  if (inFlight_ || waiting_.empty()) return;
  Entry entry = std::move(waiting_.front());
  waiting_.pop_front();
  inFlight_ = true;
  if (entry.call.kind == Kind::key) {
    if (entry.call.pressed) {
      sentDown_.insert(entry.call.code);
    } else {
      sentDown_.erase(entry.call.code);
    }
  }
  const Call call = entry.call;
  sender_(call, [this, generation = generation_, entry = std::move(entry)](Answer answer) {
    answered(generation, entry, std::move(answer));
  });
}

void PortalInputQueue::answered(uint64_t generation, const Entry& entry, Answer answer) {
  if (generation != generation_) return;
  inFlight_ = false;
  if (answer) {
    if (entry.call.kind == Kind::axis) {
      // Smooth scrolling turned down is not the end of input: the caller falls back to notches.
      if (entry.refused) entry.refused();
    } else {
      return failKeys(*answer);
    }
  }
  sendNext();
}

void PortalInputQueue::failKeys(const std::string& error) {
  ++generation_;
  waiting_.clear();
  held_.clear();
  dropped_.clear();
  // Whatever went down is let up again, whether or not the portal still listens.
  const std::vector<int32_t> down(sentDown_.begin(), sentDown_.end());
  sentDown_.clear();
  for (const int32_t code : down) sender_(key(code, false), [](Answer) {});
  failing_ = true;
  if (onKeyFailure) onKeyFailure(error);
}

}  // namespace quorell
