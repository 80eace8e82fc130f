// The Bluetooth LE transport: publishes an L2CAP channel, advertises one service whose only
// characteristic holds the channel's PSM, and carries frames to the router over every channel a
// watch opens. Keeps a one-line status text for the user.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "receiver/frame_router.hpp"
#include "platform/descriptor_watcher.hpp"
#include "platform/main_queue.hpp"
#include "platform/peripheral_manager.hpp"
#include "transport/link.hpp"

namespace quorell {

// Lives on the main thread: every operation, every manager callback and every socket event
// runs there, so nothing here takes a lock.
class BLEPeripheral final : public PeripheralManagerDelegate {
 public:
  static constexpr const char* kServiceUuid = "6E1F0001-57A7-4C1C-9E1E-7761746368AA";
  static constexpr const char* kCharacteristicUuid = "6E1F0002-57A7-4C1C-9E1E-7761746368AA";
  static constexpr const char* kLocalName = "Quorell";
  // An old manager is let go this long after it was asked to unpublish, answered or not.
  static constexpr double kRetireSeconds = 3.0;
  // How long an exiting process waits for its channel to be unpublished.
  static constexpr double kTerminateWait = 1.5;

  static constexpr const char* kOff = "выключен";
  static constexpr const char* kStarting = "запускается";
  static constexpr const char* kWaiting = "ждёт часы";
  static constexpr const char* kConnected = "часы подключены";
  static constexpr const char* kServiceError = "ошибка сервиса";
  static constexpr const char* kChannelError = "ошибка канала";
  static constexpr const char* kNoFreeChannels =
      "нет свободных каналов Bluetooth — перезапусти Bluetooth";
  static constexpr const char* kUnavailable = "недоступен";
  static constexpr const char* kPoweredOff = "Bluetooth выключен";
  static constexpr const char* kUnauthorized = "нет разрешения на Bluetooth";
  static constexpr const char* kAsleep = "сон";

  BLEPeripheral(FrameRouter& router, BluetoothSystem& bluetooth, DescriptorWatcher& watcher,
                MainQueue& mainQueue);
  ~BLEPeripheral() override;
  BLEPeripheral(const BLEPeripheral&) = delete;
  BLEPeripheral& operator=(const BLEPeripheral&) = delete;

  const std::string& state() const { return state_; }

  // Asks the system for Bluetooth. Nothing can fail yet: whether Bluetooth is there, on and
  // allowed arrives later, through `state()`.
  void start();
  // Closes every link and withdraws the channel, the service and the advertisement.
  void stop();

  // The system is about to sleep / has woken up.
  void systemWillSleep();
  void systemDidWake();
  // The process is about to exit: withdraws everything; the caller keeps the main queue
  // running while `unpublishing()` (for at most 1.5 s) so the system frees the PSM.
  void applicationWillTerminate();
  bool unpublishing() const { return !retiring_.empty(); }

  size_t linkCount() const { return links_.size(); }
  std::optional<uint16_t> psm() const { return psm_; }

  void didUpdateState(PeripheralManager& manager, BluetoothPower power) override;
  void didPublishChannel(PeripheralManager& manager, uint16_t psm,
                         const std::optional<std::string>& error) override;
  void didUnpublishChannel(PeripheralManager& manager, uint16_t psm,
                           const std::optional<std::string>& error) override;
  void didAddService(PeripheralManager& manager, const std::optional<std::string>& error) override;
  void didOpenChannel(PeripheralManager& manager, std::optional<OpenedChannel> channel,
                      const std::optional<std::string>& error) override;

 private:
  void linkEvent(uint64_t id, Readiness readiness);
  // Hands the frames to the router in order and queues its replies; false when the link ended.
  bool deliver(uint64_t id, Link& link, const std::vector<Frame>& frames);
  void removeLink(uint64_t id);
  void teardown();
  void retire(std::shared_ptr<PeripheralManager> manager, uint16_t psm);

  FrameRouter& router_;
  BluetoothSystem& bluetooth_;
  DescriptorWatcher& watcher_;
  MainQueue& mainQueue_;

  std::string state_ = kOff;
  std::shared_ptr<PeripheralManager> manager_;
  std::optional<uint16_t> psm_;
  std::map<uint64_t, std::unique_ptr<Link>> links_;
  bool wanted_ = false;
  bool asleep_ = false;
  std::map<PeripheralManager*, std::shared_ptr<PeripheralManager>> retiring_;
  bool republishAfterUnpublish_ = false;
  // Delayed tasks hold this weakly so that none runs after the peripheral is gone.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace quorell
