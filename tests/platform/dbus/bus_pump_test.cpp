// The bus pump on a private bus daemon: messages reach their handlers on the main queue with
// nothing but the pump driving the connection, also ones read into memory by a blocking call, a
// call's deadline passes without any traffic, and a daemon that goes away is reported once.
#include "platform/dbus/bus_pump.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/asio_main_queue.hpp"
#include "platform/base/polling_descriptor_watcher.hpp"
#include "platform/dbus/sdbus_compat.hpp"
#include "platform/doubles/manual_descriptor_watcher.hpp"
#include "support/private_system_bus.hpp"
#include "support/run_until.hpp"

namespace quorell {
namespace {

constexpr const char* kDaemon = "org.freedesktop.DBus";
constexpr const char* kDaemonPath = "/org/freedesktop/DBus";
constexpr const char* kProbeName = "org.quorell.test.PumpProbe";

class BusPumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus.running()) << bus.failure();
    connection = sdbus::createSystemBusConnection();
    pump = std::make_unique<BusPump>(*connection, watcher, queue, [this] { ++lost; });
    daemon = sdbus_compat::createProxy(*connection, kDaemon, kDaemonPath);
    daemon->uponSignal("NameOwnerChanged")
        .onInterface(kDaemon)
        .call([this](const std::string& name, const std::string&, const std::string& owner) {
          if (name == kProbeName) probeOwner = owner;
        });
    sdbus_compat::finishRegistration(*daemon);
    // The pump's first look at the connection is posted; it is done before a test begins, so
    // that only what the test does can wake the pump.
    bool started = false;
    queue.post([&] { started = true; });
    ASSERT_TRUE(runPumpUntil([&] { return started; }));
  }

  // Runs the main queue until `done` holds; a wait for the daemon, not a measurement.
  bool runPumpUntil(const std::function<bool()>& done, double seconds = 10.0) {
    return testing::runQueueUntil(queue, done, seconds);
  }

  // Another client takes the probe name; the daemon announces it to everyone subscribed.
  std::unique_ptr<sdbus::IConnection> takeProbeName() {
    auto other = sdbus::createSystemBusConnection();
    other->requestName(sdbus_compat::ServiceName(kProbeName));
    return other;
  }

  testing::PrivateSystemBus bus;
  AsioMainQueue queue;
  PollingDescriptorWatcher watcher{queue};
  std::unique_ptr<sdbus::IConnection> connection;
  std::unique_ptr<BusPump> pump;
  std::unique_ptr<sdbus::IProxy> daemon;
  std::string probeOwner;
  int lost = 0;
};

TEST_F(BusPumpTest, ASignalOnTheSocketReachesItsHandler) {
  auto other = takeProbeName();
  ASSERT_TRUE(runPumpUntil([&] { return !probeOwner.empty(); }));
  EXPECT_EQ(probeOwner, other->getUniqueName());
  EXPECT_EQ(lost, 0);
}

// A blocking call made outside the pump reads whatever came before its reply into memory, and
// the socket is then no longer readable for it: the main thread's own event loop (here a watcher
// polled by hand, as Qt's is) would never hear of it again.
TEST(BusPumpQueuedMessages, ASignalReadDuringABlockingCallIsHandledWithoutMoreTraffic) {
  if (QUORELL_SDBUS_MAJOR < 2) {
    GTEST_SKIP() << "sdbus-c++ 1 offers no descriptor for messages read into memory; its "
                    "callers kick the pump after each call instead";
  }
  testing::PrivateSystemBus bus;
  ASSERT_TRUE(bus.running()) << bus.failure();
  AsioMainQueue queue;  // never run: only the watcher drives the pump
  ManualDescriptorWatcher watcher;
  auto connection = sdbus::createSystemBusConnection();
  BusPump pump(*connection, watcher, queue, [] {});
  auto daemon = sdbus_compat::createProxy(*connection, kDaemon, kDaemonPath);
  std::string probeOwner;
  daemon->uponSignal("NameOwnerChanged")
      .onInterface(kDaemon)
      .call([&](const std::string& name, const std::string&, const std::string& owner) {
        if (name == kProbeName) probeOwner = owner;
      });
  sdbus_compat::finishRegistration(*daemon);
  watcher.dispatch();

  auto other = sdbus::createSystemBusConnection();
  other->requestName(sdbus_compat::ServiceName(kProbeName));
  // The daemon sent the signal before this reply, so reading the reply takes it off the socket.
  std::string id;
  daemon->callMethod("GetId").onInterface(kDaemon).storeResultsTo(id);
  EXPECT_FALSE(id.empty());
  ASSERT_TRUE(probeOwner.empty()) << "handled during the call";

  watcher.dispatch();
  EXPECT_EQ(probeOwner, other->getUniqueName());
}

TEST_F(BusPumpTest, ACallsDeadlinePassesWithNoTraffic) {
  // The probe's owner never reads its socket, so the call is never answered.
  auto silent = takeProbeName();
  auto probe = sdbus_compat::createProxy(*connection, kProbeName, "/");
  std::optional<std::string> failure;
  probe->callMethodAsync("Anything")
      .onInterface("org.quorell.test.Silent")
      .withTimeout(std::chrono::milliseconds(50))
      .uponReplyInvoke([&](sdbus_compat::ReplyError error) {
        failure = error ? std::string(error->getName()) : std::string("answered");
      });
  pump->kick();
  ASSERT_TRUE(runPumpUntil([&] { return failure.has_value(); }));
  EXPECT_EQ(*failure, "org.freedesktop.DBus.Error.NoReply");
  EXPECT_EQ(lost, 0);
}

TEST_F(BusPumpTest, ADaemonThatGoesAwayIsReportedOnce) {
  bus.stopDaemon();
  ASSERT_TRUE(runPumpUntil([&] { return lost > 0; }));
  // A failed connection is no longer watched: what is already queued adds no second report.
  bool ranOn = false;
  queue.post([&] { ranOn = true; });
  ASSERT_TRUE(runPumpUntil([&] { return ranOn; }));
  EXPECT_EQ(lost, 1);
}

}  // namespace
}  // namespace quorell
