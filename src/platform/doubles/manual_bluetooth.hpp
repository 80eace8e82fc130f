// A Bluetooth peripheral stack driven by hand: managers record what they were asked to do, and
// tests make them report power changes, publications, services and channels.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/peripheral_manager.hpp"

namespace quorell {

class ManualPeripheralManager final : public PeripheralManager {
 public:
  explicit ManualPeripheralManager(PeripheralManagerDelegate& delegate) : delegate_(delegate) {}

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

  // What the manager was asked, in order ("publish", "unpublish 129", "addService", ...).
  const std::vector<std::string>& calls() const { return calls_; }
  void clearCalls() { calls_.clear(); }
  const std::optional<GattService>& service() const { return service_; }
  const std::optional<Advertisement>& advertisement() const { return advertisement_; }

  // The reports a real stack would make.
  void reportPower(BluetoothPower power) { delegate_.didUpdateState(*this, power); }
  void reportPublished(uint16_t psm, std::optional<std::string> error = std::nullopt) {
    delegate_.didPublishChannel(*this, psm, error);
  }
  void reportUnpublished(uint16_t psm, std::optional<std::string> error = std::nullopt) {
    delegate_.didUnpublishChannel(*this, psm, error);
  }
  void reportServiceAdded(std::optional<std::string> error = std::nullopt) {
    delegate_.didAddService(*this, error);
  }
  void reportChannel(std::optional<OpenedChannel> channel,
                     std::optional<std::string> error = std::nullopt) {
    delegate_.didOpenChannel(*this, std::move(channel), error);
  }

 private:
  PeripheralManagerDelegate& delegate_;
  std::vector<std::string> calls_;
  std::optional<GattService> service_;
  std::optional<Advertisement> advertisement_;
};

class ManualBluetooth final : public BluetoothSystem {
 public:
  std::shared_ptr<PeripheralManager> makeManager(PeripheralManagerDelegate& delegate) override {
    auto manager = std::make_shared<ManualPeripheralManager>(delegate);
    made_.push_back(manager);
    return manager;
  }

  // Managers made so far, oldest first; an entry expires once its owner lets it go.
  const std::vector<std::weak_ptr<ManualPeripheralManager>>& made() const { return made_; }
  // The newest manager while it lives, else null.
  std::shared_ptr<ManualPeripheralManager> latest() const {
    return made_.empty() ? nullptr : made_.back().lock();
  }
  // How many managers are alive now.
  size_t alive() const {
    size_t count = 0;
    for (const auto& manager : made_) count += manager.expired() ? 0 : 1;
    return count;
  }

 private:
  std::vector<std::weak_ptr<ManualPeripheralManager>> made_;
};

}  // namespace quorell
