// Drives an sdbus-c++ connection from the main queue: its socket is watched by the descriptor
// watcher and every message (replies, signals, calls to our objects) is handled on the main
// thread, so the objects behind the connection need no locks.
#pragma once

#include <functional>
#include <memory>

#include "platform/dbus/sdbus_compat.hpp"
#include "platform/descriptor_watcher.hpp"
#include "platform/main_queue.hpp"

namespace quorell {

class BusPump {
 public:
  // `lost` runs (on the main queue, once) when the connection fails, for instance because the
  // bus daemon went away; the pump does nothing more after that.
  BusPump(sdbus::IConnection& connection, DescriptorWatcher& watcher, MainQueue& mainQueue,
          std::function<void()> lost);
  ~BusPump();
  BusPump(const BusPump&) = delete;
  BusPump& operator=(const BusPump&) = delete;

  // Called after sending: a call may have read messages into memory (the socket is then no
  // longer readable for them) or left bytes waiting to be written.
  void kick();

 private:
  void process();

  sdbus::IConnection& connection_;
  MainQueue& mainQueue_;
  std::function<void()> lost_;
  std::unique_ptr<DescriptorWatch> watch_;
  // sdbus-c++ 2's descriptor for messages already read into memory (none on 1.x).
  std::unique_ptr<DescriptorWatch> queuedWatch_;
  bool kickPosted_ = false;
  bool timerPending_ = false;
  std::shared_ptr<BusPump*> self_;
};

}  // namespace quorell
