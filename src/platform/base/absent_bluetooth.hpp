// The Bluetooth stack of a system that has none: every manager reports Bluetooth LE as
// unsupported and does nothing else.
#pragma once

#include <memory>

#include "platform/main_queue.hpp"
#include "platform/peripheral_manager.hpp"

namespace quorell {

class AbsentBluetooth final : public BluetoothSystem {
 public:
  explicit AbsentBluetooth(MainQueue& mainQueue) : mainQueue_(mainQueue) {}
  std::shared_ptr<PeripheralManager> makeManager(PeripheralManagerDelegate& delegate) override;

 private:
  MainQueue& mainQueue_;
};

}  // namespace quorell
