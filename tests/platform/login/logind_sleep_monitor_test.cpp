// Sleep and wake from a mock logind on a private system bus, driving the Bluetooth peripheral
// on the stand-in bluetoothd.
#include "platform/login/logind_sleep_monitor.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "platform/base/asio_main_queue.hpp"
#include "platform/base/polling_descriptor_watcher.hpp"
#include "platform/bluez/bluez_bluetooth.hpp"
#include "platform/dbus/sdbus_compat.hpp"
#include "support/paired_computer.hpp"
#include "support/private_system_bus.hpp"
#include "support/unix_channel_publisher.hpp"
#include "transport/ble_peripheral.hpp"
#include "support/run_until.hpp"

namespace quorell {
namespace {

using Inhibitors = std::vector<sdbus::Struct<std::string, std::string, std::string, std::string,
                                             uint32_t, uint32_t>>;

class LogindSleepMonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus.running()) << bus.failure();
    ASSERT_GT(bus.start({"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "logind"},
                        "org.freedesktop.login1"),
              0)
        << bus.log();
    ASSERT_GT(bus.start(testing::bluezStandIn(), "org.bluez"), 0) << bus.log();
    control = sdbus::createSystemBusConnection();
    logind =
        sdbus_compat::createProxy(*control, "org.freedesktop.login1", "/org/freedesktop/login1");
  }

  // Runs the main queue until `done` holds; a wait for other processes, not a measurement.
  bool runUntil(const std::function<bool()>& done, double seconds = 10.0) {
    return testing::runQueueUntil(queue, done, seconds);
  }

  void prepareForSleep(bool start) {
    logind->callMethod("EmitSignal")
        .onInterface("org.freedesktop.DBus.Mock")
        .withArguments(std::string("org.freedesktop.login1.Manager"),
                       std::string("PrepareForSleep"), std::string("b"),
                       std::vector<sdbus::Variant>{sdbus::Variant(start)});
  }
  size_t inhibitors() {
    Inhibitors list;
    logind->callMethod("ListInhibitors").onInterface("org.freedesktop.login1.Manager")
        .storeResultsTo(list);
    size_t ours = 0;
    for (const auto& entry : list) {
      ours += std::get<0>(entry) == "sleep" && std::get<1>(entry) == "Quorell" &&
              std::get<3>(entry) == "delay";
    }
    return ours;
  }

  testing::PrivateSystemBus bus;
  std::unique_ptr<sdbus::IConnection> control;
  std::unique_ptr<sdbus::IProxy> logind;
  AsioMainQueue queue;
  PollingDescriptorWatcher watcher{queue};
  testing::UnixChannelPublisher channels;
  BluezBluetooth bluetooth{queue, watcher, channels};
  testing::PairedComputer computer;
  BLEPeripheral peripheral{computer.router, bluetooth, watcher, queue};
};

TEST_F(LogindSleepMonitorTest, SleepGivesTheChannelBackBeforeLettingGoAndWakePublishesAgain) {
  bool inhibitedDuringTeardown = false;
  std::unique_ptr<LogindSleepMonitor> monitor;
  monitor = std::make_unique<LogindSleepMonitor>(
      queue, watcher,
      [&] {
        inhibitedDuringTeardown = monitor->inhibiting();
        peripheral.systemWillSleep();
      },
      [&] { peripheral.systemDidWake(); });
  peripheral.start();
  ASSERT_TRUE(runUntil([&] {
    return peripheral.state() == BLEPeripheral::kWaiting && monitor->inhibiting();
  })) << peripheral.state();
  EXPECT_EQ(inhibitors(), 1u);
  const uint16_t before = *peripheral.psm();

  prepareForSleep(true);
  ASSERT_TRUE(runUntil([&] { return peripheral.state() == BLEPeripheral::kAsleep; }));
  EXPECT_TRUE(inhibitedDuringTeardown);
  EXPECT_FALSE(monitor->inhibiting());
  EXPECT_FALSE(channels.connect(before)) << "the channel still listens while asleep";
  ASSERT_TRUE(runUntil([&] { return inhibitors() == 0; }));

  prepareForSleep(false);
  ASSERT_TRUE(runUntil([&] {
    return peripheral.state() == BLEPeripheral::kWaiting && monitor->inhibiting();
  })) << peripheral.state();
  EXPECT_NE(peripheral.psm(), before);
  EXPECT_EQ(inhibitors(), 1u);
  peripheral.stop();
}

TEST_F(LogindSleepMonitorTest, SleepWhileStoppedChangesNothing) {
  LogindSleepMonitor monitor(
      queue, watcher, [&] { peripheral.systemWillSleep(); }, [&] { peripheral.systemDidWake(); });
  ASSERT_TRUE(runUntil([&] { return monitor.inhibiting(); }));
  prepareForSleep(true);
  ASSERT_TRUE(runUntil([&] { return !monitor.inhibiting(); }));
  EXPECT_EQ(peripheral.state(), BLEPeripheral::kOff);
  prepareForSleep(false);
  ASSERT_TRUE(runUntil([&] { return monitor.inhibiting(); }));
  EXPECT_EQ(peripheral.state(), BLEPeripheral::kOff);
  EXPECT_EQ(channels.published, 0u);
}

TEST(LogindSleepMonitorAbsent, WithoutLogindNothingHappens) {
  testing::PrivateSystemBus bus;  // a bus with no logind on it
  ASSERT_TRUE(bus.running()) << bus.failure();
  AsioMainQueue queue;
  PollingDescriptorWatcher watcher(queue);
  int calls = 0;
  LogindSleepMonitor monitor(queue, watcher, [&] { ++calls; }, [&] { ++calls; });
  queue.postAfter(0.3, [&] { queue.stop(); });
  queue.run();
  EXPECT_FALSE(monitor.inhibiting());
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace quorell
