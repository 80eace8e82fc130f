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

#include "platform/bluetooth_system.hpp"
#include "platform/descriptor_watcher.hpp"
#include "platform/main_queue.hpp"
#include "receiver/frame_router.hpp"
#include "transport/bluetooth_channel.hpp"

namespace quorell {

// Lives on the main thread: every operation, every session event and every socket event runs
// there, so nothing here takes a lock.
class BLEPeripheral final : public BluetoothSessionEvents {
 public:
  static constexpr const char* kServiceUuid = "6E1F0001-57A7-4C1C-9E1E-7761746368AA";
  static constexpr const char* kCharacteristicUuid = "6E1F0002-57A7-4C1C-9E1E-7761746368AA";
  static constexpr const char* kLocalName = "Quorell";
  // An old session is let go this long after it was asked to unpublish, answered or not.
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
  static constexpr const char* kNoPermission = "нет разрешения на Bluetooth";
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
  // Closes every open channel and withdraws the published one, the service and the
  // advertisement.
  void stop();

  // The system is about to sleep / has woken up.
  void systemWillSleep();
  void systemDidWake();
  // The process is about to exit: withdraws everything; the caller keeps the main queue
  // running while `unpublishing()` (for at most 1.5 s) so the system frees the PSM.
  void applicationWillTerminate();
  bool unpublishing() const { return !retiring_.empty(); }

  size_t channelCount() const { return channels_.size(); }
  std::optional<uint16_t> psm() const { return psm_; }

  void adapterChanged(BluetoothSession& session, AdapterState state) override;
  void channelPublished(BluetoothSession& session, uint16_t psm,
                        const std::optional<std::string>& error) override;
  void channelUnpublished(BluetoothSession& session, uint16_t psm,
                          const std::optional<std::string>& error) override;
  void serviceAdded(BluetoothSession& session, const std::optional<std::string>& error) override;
  void channelAccepted(BluetoothSession& session, std::optional<OpenedChannel> channel,
                       const std::optional<std::string>& error) override;

 private:
  void channelEvent(uint64_t id, Readiness readiness);
  // Hands the frames to the router in order and queues its replies; false when the channel
  // ended.
  bool deliver(uint64_t id, BluetoothChannel& channel, const std::vector<Frame>& frames);
  void closeChannel(uint64_t id);
  void teardown();
  void retire(std::shared_ptr<BluetoothSession> session, uint16_t psm);

  FrameRouter& router_;
  BluetoothSystem& bluetooth_;
  DescriptorWatcher& watcher_;
  MainQueue& mainQueue_;

  std::string state_ = kOff;
  std::shared_ptr<BluetoothSession> session_;
  std::optional<uint16_t> psm_;
  std::map<uint64_t, std::unique_ptr<BluetoothChannel>> channels_;
  bool wanted_ = false;
  bool asleep_ = false;
  std::map<BluetoothSession*, std::shared_ptr<BluetoothSession>> retiring_;
  bool republishAfterUnpublish_ = false;
  // Delayed tasks hold this weakly so that none runs after the peripheral is gone.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace quorell
