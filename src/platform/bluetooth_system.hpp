// The Bluetooth LE peripheral role as BlueZ offers it: the default adapter's state, one GATT
// service, one LE advertisement and L2CAP connection-oriented channels. Every call and every
// event happens on the main queue.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/bytes.hpp"
#include "platform/base/unique_fd.hpp"

namespace quorell {

// What the default adapter can do for us. `absent` covers everything short of an adapter: a
// kernel without Bluetooth, no system bus, no bluetoothd, or bluetoothd without an adapter.
// `accessDenied` is the system bus or bluetoothd refusing this user.
enum class AdapterState { absent, accessDenied, poweredOff, poweredOn };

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

class BluetoothSession;

// What a session reports; `session` says which one, so an old session can be told apart from
// the current one.
class BluetoothSessionEvents {
 public:
  virtual ~BluetoothSessionEvents() = default;
  virtual void adapterChanged(BluetoothSession& session, AdapterState state) = 0;
  // `error` is a description of the failure; the PSM is meaningful only without one.
  virtual void channelPublished(BluetoothSession& session, uint16_t psm,
                                const std::optional<std::string>& error) = 0;
  virtual void channelUnpublished(BluetoothSession& session, uint16_t psm,
                                  const std::optional<std::string>& error) = 0;
  // Also reports a refused advertisement: unadvertised, the service cannot be found either.
  virtual void serviceAdded(BluetoothSession& session, const std::optional<std::string>& error) = 0;
  virtual void channelAccepted(BluetoothSession& session, std::optional<OpenedChannel> channel,
                               const std::optional<std::string>& error) = 0;
};

// Everything one user of the stack has registered with it. Reports the adapter's state soon
// after it is opened (on the main queue, never from inside the opening call), then every
// change. Destroying a session withdraws everything it still holds and no event comes from it
// afterwards.
class BluetoothSession {
 public:
  virtual ~BluetoothSession() = default;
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
  virtual std::shared_ptr<BluetoothSession> openSession(BluetoothSessionEvents& events) = 0;
};

}  // namespace quorell
