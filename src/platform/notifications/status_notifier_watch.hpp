// Follows the StatusNotifierWatcher on the session bus and whether it has a host, which is
// what decides that an icon put on the bus is shown. Only the connection that owns the
// watcher's name is believed.
#pragma once

#include <sdbus-c++/sdbus-c++.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/dbus/bus_name_owner.hpp"
#include "platform/dbus/bus_pump.hpp"
#include "platform/descriptor_watcher.hpp"
#include "platform/main_queue.hpp"
#include "platform/tray_host_watch.hpp"

namespace quorell {

class StatusNotifierWatch final : public TrayHostWatch {
 public:
  // `changed` runs on the main queue with each new answer. nullptr when the session bus cannot
  // be reached. The first answer is read before this returns (at most a second).
  static std::unique_ptr<StatusNotifierWatch> open(
      MainQueue& mainQueue, DescriptorWatcher& watcher, std::function<void(bool)> changed,
      std::optional<std::string> busAddress = std::nullopt);
  ~StatusNotifierWatch() override;
  StatusNotifierWatch(const StatusNotifierWatch&) = delete;
  StatusNotifierWatch& operator=(const StatusNotifierWatch&) = delete;

  bool present() const override { return present_; }

 private:
  StatusNotifierWatch(MainQueue& mainQueue, std::function<void(bool)> changed);

  // Reads IsStatusNotifierHostRegistered from the watcher that owns the name now.
  void ask();
  void set(bool present);
  void hostSignal(sdbus_compat::Message& message);

  MainQueue& mainQueue_;
  std::function<void(bool)> changed_;
  bool present_ = false;
  // Counts the owners seen, so that a reply from a watcher that has since gone is dropped.
  uint64_t ownerGeneration_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  std::unique_ptr<sdbus::IConnection> connection_;
  std::unique_ptr<BusPump> pump_;
  std::unique_ptr<sdbus::IProxy> watcher_;
  std::unique_ptr<BusNameOwner> owner_;
  sdbus::Slot hostMatch_;
};

}  // namespace quorell
