// The Bluetooth stack of a system that has none: every session reports the adapter absent and
// does nothing else.
#pragma once

#include <memory>

#include "platform/bluetooth_system.hpp"
#include "platform/main_queue.hpp"

namespace quorell {

class AbsentBluetooth final : public BluetoothSystem {
 public:
  explicit AbsentBluetooth(MainQueue& mainQueue) : mainQueue_(mainQueue) {}
  std::shared_ptr<BluetoothSession> openSession(BluetoothSessionEvents& events) override;

 private:
  MainQueue& mainQueue_;
};

}  // namespace quorell
