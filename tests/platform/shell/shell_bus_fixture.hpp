// What the shell workspace tests share: they run against stand-ins on a private session bus
// that tests/integration/shell_workspace.sh starts (and then sets QUORELL_SHELL_WORKSPACE_TEST=1),
// and drive the main queue until the other processes have answered.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/base/asio_main_queue.hpp"
#include "platform/base/polling_descriptor_watcher.hpp"
#include "platform/dbus/sdbus_compat.hpp"
#include "support/temp_directory.hpp"
#include "support/run_until.hpp"

namespace quorell {

class ShellBusFixture : public ::testing::Test {
 protected:
  // Connects to the stand-in's control object; false (with the test skipped) without the bus.
  bool connectControl(const std::string& controlName) {
    const char* wanted = std::getenv("QUORELL_SHELL_WORKSPACE_TEST");
    if (wanted == nullptr || std::strcmp(wanted, "1") != 0) return false;
    control_ = sdbus::createSessionBusConnection();
    standIn_ = sdbus_compat::createProxy(*control_, controlName, "/org/quorell/test");
    return true;
  }

  sdbus::IProxy& standIn() { return *standIn_; }

  nlohmann::json calls() {
    std::string text;
    standIn_->callMethod("Calls").onInterface(kControl).storeResultsTo(text);
    return nlohmann::json::parse(text);
  }
  // The recorded calls of one method, in order.
  nlohmann::json callsOf(const std::string& method) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& call : calls()) {
      if (call["method"] == method) out.push_back(call);
    }
    return out;
  }

  // Runs the main queue until `done` holds; a wait for other processes, not a measurement.
  bool runUntil(const std::function<bool()>& done, double seconds = 10.0) {
    return testing::runQueueUntil(queue, done, seconds);
  }
  // Lets everything already sent be handled (for showing that something did not happen).
  void settle() {
    bool done = false;
    queue.postAfter(0.3, [&] { done = true; });
    runUntil([&] { return done; });
  }

  static constexpr const char* kControl = "org.quorell.test.Control";
  AsioMainQueue queue;
  PollingDescriptorWatcher watcher{queue};
  TempDirectory applications;

 private:
  std::unique_ptr<sdbus::IConnection> control_;
  std::unique_ptr<sdbus::IProxy> standIn_;
};

}  // namespace quorell
