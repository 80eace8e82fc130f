// The Bluetooth LE peripheral on BlueZ: the default adapter's power through bluetoothd's
// ObjectManager, the GATT application and the advertisement registered over the system bus,
// channels from a ChannelPublisher (the kernel's L2CAP sockets in a real run).
#pragma once

#include <memory>

#include "platform/bluetooth_system.hpp"
#include "platform/bluez/channel_publisher.hpp"
#include "platform/descriptor_watcher.hpp"
#include "platform/main_queue.hpp"

namespace quorell {

// Each session has its own system bus connection, dispatched on the main queue; letting a
// session go closes it, and bluetoothd drops whatever that connection had registered.
class BluezBluetooth final : public BluetoothSystem {
 public:
  BluezBluetooth(MainQueue& mainQueue, DescriptorWatcher& watcher, ChannelPublisher& channels);
  std::shared_ptr<BluetoothSession> openSession(BluetoothSessionEvents& events) override;

 private:
  MainQueue& mainQueue_;
  DescriptorWatcher& watcher_;
  ChannelPublisher& channels_;
  unsigned nextSession_ = 0;
};

}  // namespace quorell
