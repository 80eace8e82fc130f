// The Bluetooth LE peripheral on BlueZ: the default adapter's power through bluetoothd's
// ObjectManager, the GATT application and the advertisement registered over the system bus,
// channels from a ChannelPublisher (the kernel's L2CAP sockets in a real run).
#pragma once

#include <memory>

#include "platform/bluez/channel_publisher.hpp"
#include "platform/descriptor_watcher.hpp"
#include "platform/main_queue.hpp"
#include "platform/peripheral_manager.hpp"

namespace quorell {

// Each manager has its own system bus connection, dispatched on the main queue; letting a
// manager go closes it, and bluetoothd drops whatever that connection had registered.
class BluezBluetooth final : public BluetoothSystem {
 public:
  BluezBluetooth(MainQueue& mainQueue, DescriptorWatcher& watcher, ChannelPublisher& channels);
  std::shared_ptr<PeripheralManager> makeManager(PeripheralManagerDelegate& delegate) override;

 private:
  MainQueue& mainQueue_;
  DescriptorWatcher& watcher_;
  ChannelPublisher& channels_;
  unsigned nextManager_ = 0;
};

}  // namespace quorell
