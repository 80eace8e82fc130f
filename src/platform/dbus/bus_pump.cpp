#include "platform/dbus/bus_pump.hpp"

#include <poll.h>

namespace quorell {

BusPump::BusPump(sdbus::IConnection& connection, DescriptorWatcher& watcher, MainQueue& mainQueue,
                 std::function<void()> lost)
    : connection_(connection),
      mainQueue_(mainQueue),
      lost_(std::move(lost)),
      self_(std::make_shared<BusPump*>(this)) {
  const auto poll = connection_.getEventLoopPollData();
  watch_ = watcher.watch(poll.fd, [this](Readiness) { process(); });
  if (const auto queued = sdbus_compat::queuedMessagesDescriptor(poll)) {
    queuedWatch_ = watcher.watch(*queued, [this](Readiness) { process(); });
  }
  kick();
}

BusPump::~BusPump() {
  queuedWatch_.reset();
  watch_.reset();
}

void BusPump::kick() {
  if (kickPosted_ || !watch_) return;
  kickPosted_ = true;
  mainQueue_.post([weak = std::weak_ptr<BusPump*>(self_)] {
    if (auto alive = weak.lock()) {
      (*alive)->kickPosted_ = false;
      (*alive)->process();
    }
  });
}

void BusPump::process() {
  if (!watch_) return;
  // A handler may end the owner of this pump (and the pump with it).
  std::weak_ptr<BusPump*> weak = self_;
  sdbus::IConnection::PollData poll{};
  try {
    while (sdbus_compat::processPendingEvent(connection_)) {
      if (weak.expired()) return;
    }
    if (weak.expired()) return;
    poll = connection_.getEventLoopPollData();
  } catch (const sdbus::Error&) {
    // The connection failed for good; its socket would stay readable, so it is no longer
    // watched.
    watch_.reset();
    queuedWatch_.reset();
    if (lost_) mainQueue_.post([weak, lost = lost_] {
      if (!weak.expired()) lost();
    });
    return;
  }
  watch_->wantWritable((poll.events & POLLOUT) != 0);
  const auto timeout = sdbus_compat::relativeTimeout(poll);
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
