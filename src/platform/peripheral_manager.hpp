// The Bluetooth LE peripheral role: power state, one GATT service, advertising and L2CAP
// connection-oriented channels. Every call and every delegate callback happens on the main
// queue.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/bytes.hpp"
#include "platform/base/unique_fd.hpp"

namespace quorell {

enum class BluetoothPower { unknown, resetting, unsupported, unauthorized, poweredOff, poweredOn };

// One primary service with one read-only characteristic whose value is fixed.
struct GattService {
  std::string serviceUuid;
  std::string characteristicUuid;
  Bytes value;
  bool operator==(const GattService&) const = default;
};

struct Advertisement {
  std::vector<std::string> serviceUuids;
  std::string localName;
  bool operator==(const Advertisement&) const = default;
};

// A connected channel: a sequenced-packet socket carrying one SDU per read and per write, and
// the largest SDU each way.
struct OpenedChannel {
  UniqueFd socket;
  size_t receiveMtu = 0;
  size_t sendMtu = 0;
};

class PeripheralManager;

// The manager's callbacks; `manager` says which manager reports, so an old one can be told
// apart from the current one.
class PeripheralManagerDelegate {
 public:
  virtual ~PeripheralManagerDelegate() = default;
  virtual void didUpdateState(PeripheralManager& manager, BluetoothPower power) = 0;
  // `error` is a description of the failure; the PSM is meaningful only without one.
  virtual void didPublishChannel(PeripheralManager& manager, uint16_t psm,
                                 const std::optional<std::string>& error) = 0;
  virtual void didUnpublishChannel(PeripheralManager& manager, uint16_t psm,
                                   const std::optional<std::string>& error) = 0;
  virtual void didAddService(PeripheralManager& manager,
                             const std::optional<std::string>& error) = 0;
  virtual void didOpenChannel(PeripheralManager& manager, std::optional<OpenedChannel> channel,
                              const std::optional<std::string>& error) = 0;
};

// Reports the power state soon after creation (on the main queue, never from inside the
// factory call), then every change. Destroying a manager withdraws everything it still holds
// and no callback comes from it afterwards.
class PeripheralManager {
 public:
  virtual ~PeripheralManager() = default;
  // Publishes a channel without link encryption on a PSM the system chooses.
  virtual void publishChannel() = 0;
  virtual void unpublishChannel(uint16_t psm) = 0;
  virtual void addService(const GattService& service) = 0;
  virtual void removeAllServices() = 0;
  virtual void startAdvertising(const Advertisement& advertisement) = 0;
  virtual void stopAdvertising() = 0;
};

class BluetoothSystem {
 public:
  virtual ~BluetoothSystem() = default;
  virtual std::shared_ptr<PeripheralManager> makeManager(PeripheralManagerDelegate& delegate) = 0;
};

}  // namespace quorell
