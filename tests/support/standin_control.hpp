// The test's handle on one of the python stand-in services of tests/integration/lib/: each
// owns a well-known name and keeps a control object (/org/quorell/standin) on its own unique
// name, which it keeps while it gives the well-known one up. Reset and Calls are common to all.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/dbus/sdbus_compat.hpp"

namespace quorell::testing {

class StandinControl {
 public:
  StandinControl(const std::string& busAddress, const std::string& serviceName,
                 const char* controlInterface)
      : connection_(sdbus::createSessionBusConnectionWithAddress(busAddress)),
        interface_(controlInterface) {
    std::string owner;
    sdbus_compat::createProxy(*connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus")
        ->callMethod("GetNameOwner")
        .onInterface("org.freedesktop.DBus")
        .withArguments(serviceName)
        .storeResultsTo(owner);
    control_ = sdbus_compat::createProxy(*connection_, owner, "/org/quorell/standin");
  }

  // Forgets what the stand-in recorded; `config` overrides its defaults.
  void reset(const nlohmann::json& config) {
    control_->callMethod("Reset").onInterface(interface_).withArguments(config.dump());
  }
  // [{"method": ..., "args": [...]}, ...], values as "<signature>:<value>".
  nlohmann::json calls() {
    std::string text;
    control_->callMethod("Calls").onInterface(interface_).storeResultsTo(text);
    return nlohmann::json::parse(text);
  }
  // The service leaving the bus and coming back.
  void releaseName() { call("ReleaseName"); }
  void ownName() { call("OwnName"); }

 protected:
  void call(const char* method) { control_->callMethod(method).onInterface(interface_); }
  sdbus::IProxy& control() { return *control_; }
  const char* controlInterface() const { return interface_; }

 private:
  std::unique_ptr<sdbus::IConnection> connection_;
  std::unique_ptr<sdbus::IProxy> control_;
  const char* interface_;
};

}  // namespace quorell::testing
