// A system bus of the test's own (a dbus-daemon that lets everyone do everything) with the
// stand-in services a test starts on it. The process's DBUS_SYSTEM_BUS_ADDRESS points at it
// while it lives, so the machine's own bus is never touched.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_directory.hpp"

namespace quorell::testing {

class PrivateSystemBus {
 public:
  PrivateSystemBus();
  // Ends every process started here and waits for each.
  ~PrivateSystemBus();
  PrivateSystemBus(const PrivateSystemBus&) = delete;
  PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;

  // Whether the daemon started; `failure()` says why not.
  bool running() const { return daemon_ > 0 && !address_.empty(); }
  const std::string& failure() const { return failure_; }

  // Starts a program (output in the scratch directory's log) and waits up to 10 s for it to
  // own `name` on the bus; -1 if it did not.
  pid_t start(const std::vector<std::string>& argv, const std::string& name);
  // Ends one started program and waits for it.
  void stop(pid_t pid);
  bool hasOwner(const std::string& name) const;
  // Ends the bus daemon itself, as a system bus going away would.
  void stopDaemon();
  // What the started programs printed, for failure messages.
  std::string log() const;

 private:
  TempDirectory directory_;
  pid_t daemon_ = -1;
  std::string address_;
  std::string failure_;
  std::vector<pid_t> started_;
  std::unique_ptr<ScopedEnv> environment_;
};

// The stand-in bluetoothd (tests/support/bluez_standin.py) as argv for start().
std::vector<std::string> bluezStandIn(bool withAdapter = true);

}  // namespace quorell::testing
