#include "platform/bluez/bus_pump.hpp"

#include <poll.h>

namespace quorell {

BusPump::BusPump(sdbus::IConnection& connection, DescriptorWatcher& watcher, MainQueue& mainQueue)
    : connection_(connection), mainQueue_(mainQueue), self_(std::make_shared<BusPump*>(this)) {
  watch_ = watcher.watch(connection_.getEventLoopPollData().fd, [this](Readiness) { process(); });
  kick();
}

BusPump::~BusPump() { watch_.reset(); }

void BusPump::kick() {
  if (kickPosted_) return;
  kickPosted_ = true;
  mainQueue_.post([weak = std::weak_ptr<BusPump*>(self_)] {
    if (auto alive = weak.lock()) {
      (*alive)->kickPosted_ = false;
      (*alive)->process();
    }
  });
}

void BusPump::process() {
  // A handler may end the owner of this pump (and the pump with it).
  std::weak_ptr<BusPump*> weak = self_;
  while (connection_.processPendingRequest()) {
    if (weak.expired()) return;
  }
  if (weak.expired()) return;
  const auto poll = connection_.getEventLoopPollData();
  watch_->wantWritable((poll.events & POLLOUT) != 0);
  const auto timeout = poll.getRelativeTimeout();
  if (!timeout) return;
  if (timeout->count() == 0) {
    kick();
  } else if (!timerPending_) {
    // Only call time-outs set deadlines, all of the same length, so a later deadline never
    // needs to fire before the one already waited for.
    timerPending_ = true;
    mainQueue_.postAfter(static_cast<double>(timeout->count()) / 1e6 + 0.001, [weak] {
      if (auto alive = weak.lock()) {
        (*alive)->timerPending_ = false;
        (*alive)->process();
      }
    });
  }
}

}  // namespace quorell
