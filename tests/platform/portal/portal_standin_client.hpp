// The test's handle on the stand-in portal (tests/integration/lib/portal_standin.py): its
// configuration, the calls it recorded, and the answers and signals it is told to send.
#pragma once

#include <cstdint>
#include <string>

#include "support/standin_control.hpp"

namespace quorell::testing {

class PortalStandinClient : public StandinControl {
 public:
  explicit PortalStandinClient(const std::string& busAddress)
      : StandinControl(busAddress, "org.freedesktop.portal.Desktop", "org.quorell.PortalStandin") {}

  // The held Start's Response; false when none is held.
  bool answer(uint32_t response) { return ask("Answer", response); }
  // A Response on the held Start's path sent from another connection than the portal's.
  bool emitForeign(uint32_t response) { return ask("EmitForeign", response); }
  bool closeSession() {
    bool done = false;
    control().callMethod("CloseSession").onInterface(controlInterface()).storeResultsTo(done);
    return done;
  }

 private:
  bool ask(const char* method, uint32_t response) {
    bool done = false;
    control().callMethod(method).onInterface(controlInterface()).withArguments(response)
        .storeResultsTo(done);
    return done;
  }
};

}  // namespace quorell::testing
