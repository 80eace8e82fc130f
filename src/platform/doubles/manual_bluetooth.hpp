// A Bluetooth stack driven by hand: sessions record what they were asked to do, and tests make
// them report the adapter's state, publications, services and channels.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/bluetooth_system.hpp"

namespace quorell {

class ManualBluetoothSession final : public BluetoothSession {
 public:
  explicit ManualBluetoothSession(BluetoothSessionEvents& events) : events_(events) {}

  void publishChannel() override { calls_.push_back("publish"); }
  void unpublishChannel(uint16_t psm) override {
    calls_.push_back("unpublish " + std::to_string(psm));
  }
  void addService(const GattService& service) override {
    calls_.push_back("addService");
    service_ = service;
  }
  void removeAllServices() override {
    calls_.push_back("removeAllServices");
    service_.reset();
  }
  void startAdvertising(const Advertisement& advertisement) override {
    calls_.push_back("startAdvertising");
    advertisement_ = advertisement;
  }
  void stopAdvertising() override {
    calls_.push_back("stopAdvertising");
    advertisement_.reset();
  }

  // What the session was asked, in order ("publish", "unpublish 129", "addService", ...).
  const std::vector<std::string>& calls() const { return calls_; }
  void clearCalls() { calls_.clear(); }
  const std::optional<GattService>& service() const { return service_; }
  const std::optional<Advertisement>& advertisement() const { return advertisement_; }

  // The reports a real stack would make.
  void reportAdapter(AdapterState state) { events_.adapterChanged(*this, state); }
  void reportPublished(uint16_t psm, std::optional<std::string> error = std::nullopt) {
    events_.channelPublished(*this, psm, error);
  }
  void reportUnpublished(uint16_t psm, std::optional<std::string> error = std::nullopt) {
    events_.channelUnpublished(*this, psm, error);
  }
  void reportServiceAdded(std::optional<std::string> error = std::nullopt) {
    events_.serviceAdded(*this, error);
  }
  void reportChannel(std::optional<OpenedChannel> channel,
                     std::optional<std::string> error = std::nullopt) {
    events_.channelAccepted(*this, std::move(channel), error);
  }

 private:
  BluetoothSessionEvents& events_;
  std::vector<std::string> calls_;
  std::optional<GattService> service_;
  std::optional<Advertisement> advertisement_;
};

class ManualBluetooth final : public BluetoothSystem {
 public:
  std::shared_ptr<BluetoothSession> openSession(BluetoothSessionEvents& events) override {
    auto session = std::make_shared<ManualBluetoothSession>(events);
    opened_.push_back(session);
    return session;
  }

  // Sessions opened so far, oldest first; an entry expires once its owner lets it go.
  const std::vector<std::weak_ptr<ManualBluetoothSession>>& opened() const { return opened_; }
  // The newest session while it lives, else null.
  std::shared_ptr<ManualBluetoothSession> latest() const {
    return opened_.empty() ? nullptr : opened_.back().lock();
  }
  // How many sessions are alive now.
  size_t alive() const {
    size_t count = 0;
    for (const auto& session : opened_) count += session.expired() ? 0 : 1;
    return count;
  }

 private:
  std::vector<std::weak_ptr<ManualBluetoothSession>> opened_;
};

}  // namespace quorell
