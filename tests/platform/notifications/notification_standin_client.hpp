// The test's handle on the stand-in notification server
// (tests/integration/lib/notification_standin.py): its configuration, the calls it recorded,
// and the signals it is told to send.
#pragma once

#include <cstdint>
#include <string>

#include "support/standin_control.hpp"

namespace quorell::testing {

class NotificationStandinClient : public StandinControl {
 public:
  explicit NotificationStandinClient(const std::string& busAddress)
      : StandinControl(busAddress, "org.freedesktop.Notifications",
                       "org.quorell.NotificationStandin") {}

  // The signals, each on its way to the listeners when the call returns.
  void invoke(uint32_t id, const std::string& key) { send("Invoke", id, key); }
  void invokeForeign(uint32_t id, const std::string& key) { send("InvokeForeign", id, key); }
  void dismiss(uint32_t id, uint32_t reason) {
    control().callMethod("Dismiss").onInterface(controlInterface()).withArguments(id, reason);
  }
  // The server restarting: another connection of the stand-in takes the name, and the former
  // owner is then the one invokeForeign sends from.
  void handOver() { call("HandOver"); }

 private:
  void send(const char* method, uint32_t id, const std::string& key) {
    control().callMethod(method).onInterface(controlInterface()).withArguments(id, key);
  }
};

}  // namespace quorell::testing
