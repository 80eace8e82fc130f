// The test's handle on the stand-in portal (tests/integration/lib/portal_standin.py): its
// configuration, the calls it recorded, and the answers and signals it is told to send.
#pragma once

#include <sdbus-c++/sdbus-c++.h>

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace quorell::testing {

class PortalStandinClient {
 public:
  // Reaches the stand-in by its unique name, which it keeps while it gives up the portal's.
  explicit PortalStandinClient(const std::string& busAddress)
      : connection_(sdbus::createSessionBusConnectionWithAddress(busAddress)) {
    std::string owner;
    sdbus::createProxy(*connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus")
        ->callMethod("GetNameOwner")
        .onInterface("org.freedesktop.DBus")
        .withArguments(std::string("org.freedesktop.portal.Desktop"))
        .storeResultsTo(owner);
    control_ = sdbus::createProxy(*connection_, owner, "/org/quorell/standin");
  }

  // Forgets sessions and recorded calls; `config` overrides the stand-in's defaults.
  void reset(const nlohmann::json& config) {
    control_->callMethod("Reset").onInterface(kControl).withArguments(config.dump());
  }
  // [{"method": ..., "args": [...]}, ...], values as "<signature>:<value>".
  nlohmann::json calls() {
    std::string text;
    control_->callMethod("Calls").onInterface(kControl).storeResultsTo(text);
    return nlohmann::json::parse(text);
  }
  // The held Start's Response; false when none is held.
  bool answer(uint32_t response) { return ask("Answer", response); }
  // A Response on the held Start's path sent from another connection than the portal's.
  bool emitForeign(uint32_t response) { return ask("EmitForeign", response); }
  bool closeSession() {
    bool done = false;
    control_->callMethod("CloseSession").onInterface(kControl).storeResultsTo(done);
    return done;
  }
  // The portal leaving the bus and coming back.
  void releaseName() { control_->callMethod("ReleaseName").onInterface(kControl); }
  void ownName() { control_->callMethod("OwnName").onInterface(kControl); }

 private:
  static constexpr const char* kControl = "org.quorell.PortalStandin";

  bool ask(const char* method, uint32_t response) {
    bool done = false;
    control_->callMethod(method).onInterface(kControl).withArguments(response).storeResultsTo(done);
    return done;
  }

  std::unique_ptr<sdbus::IConnection> connection_;
  std::unique_ptr<sdbus::IProxy> control_;
};

}  // namespace quorell::testing
