// The test's handle on the stand-in notification server
// (tests/integration/lib/notification_standin.py): its configuration, the calls it recorded,
// and the signals it is told to send.
#pragma once

#include <sdbus-c++/sdbus-c++.h>

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace quorell::testing {

class NotificationStandinClient {
 public:
  // Reaches the stand-in by its unique name, which it keeps while it gives up the server's.
  explicit NotificationStandinClient(const std::string& busAddress)
      : connection_(sdbus::createSessionBusConnectionWithAddress(busAddress)) {
    std::string owner;
    sdbus::createProxy(*connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus")
        ->callMethod("GetNameOwner")
        .onInterface("org.freedesktop.DBus")
        .withArguments(std::string("org.freedesktop.Notifications"))
        .storeResultsTo(owner);
    control_ = sdbus::createProxy(*connection_, owner, "/org/quorell/standin");
  }

  // Forgets the recorded calls; `config` overrides the stand-in's defaults.
  void reset(const nlohmann::json& config) {
    control_->callMethod("Reset").onInterface(kControl).withArguments(config.dump());
  }
  // [{"method": ..., "args": [...]}, ...], values as "<signature>:<value>".
  nlohmann::json calls() {
    std::string text;
    control_->callMethod("Calls").onInterface(kControl).storeResultsTo(text);
    return nlohmann::json::parse(text);
  }
  // The signals, each on its way to the listeners when the call returns.
  void invoke(uint32_t id, const std::string& key) {
    control_->callMethod("Invoke").onInterface(kControl).withArguments(id, key);
  }
  void invokeForeign(uint32_t id, const std::string& key) {
    control_->callMethod("InvokeForeign").onInterface(kControl).withArguments(id, key);
  }
  void dismiss(uint32_t id, uint32_t reason) {
    control_->callMethod("Dismiss").onInterface(kControl).withArguments(id, reason);
  }
  void releaseName() { control_->callMethod("ReleaseName").onInterface(kControl); }
  void ownName() { control_->callMethod("OwnName").onInterface(kControl); }
  // The server restarting: another connection of the stand-in takes the name, and the former
  // owner is then the one invokeForeign sends from.
  void handOver() { control_->callMethod("HandOver").onInterface(kControl); }

 private:
  static constexpr const char* kControl = "org.quorell.NotificationStandin";

  std::unique_ptr<sdbus::IConnection> connection_;
  std::unique_ptr<sdbus::IProxy> control_;
};

}  // namespace quorell::testing
