// The BlueZ peripheral against a stand-in bluetoothd on a private system bus: the stand-in
// walks what is registered the way bluetoothd does, and the test flips the adapter's power,
// removes it and makes registrations fail. Channels come from Unix sequenced-packet sockets,
// since this machine's kernel may have no Bluetooth.
#include "platform/bluez/bluez_bluetooth.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <nlohmann/json.hpp>

#include "platform/base/asio_main_queue.hpp"
#include "platform/base/polling_descriptor_watcher.hpp"
#include "platform/bluez/l2cap_channel_publisher.hpp"
#include "platform/dbus/sdbus_compat.hpp"
#include "support/paired_computer.hpp"
#include "support/private_system_bus.hpp"
#include "support/unix_channel_publisher.hpp"
#include "transport/ble_peripheral.hpp"
#include "support/run_until.hpp"

namespace quorell {
namespace {

using testing::UnixChannelPublisher;
using Json = nlohmann::json;

// The D-Bus error for a call refused by policy. The refusal cases expect it to read as missing
// permission, whichever call it answers.
constexpr const char* kAccessDenied = "org.freedesktop.DBus.Error.AccessDenied";

// Records every report as a line, in order.
class SessionRecorder final : public BluetoothSessionEvents {
 public:
  // The tests wait for these exact lines through saw(), so a changed text here has to change there
  // too, or the wait runs into its time limit.
  void adapterChanged(BluetoothSession&, AdapterState state) override {
    switch (state) {
      case AdapterState::absent:
        events.push_back("adapter absent");
        return;
      case AdapterState::accessDenied:
        events.push_back("adapter access denied");
        return;
      case AdapterState::poweredOff:
        events.push_back("adapter off");
        return;
      case AdapterState::poweredOn:
        events.push_back("adapter on");
        return;
    }
  }
  // A failure line leaves out the PSM, so a test waiting for "published" plus a number cannot take
  // a failure for success.
  void channelPublished(BluetoothSession&, uint16_t psm,
                        const std::optional<std::string>& error) override {
    events.push_back(error ? "publish failed: " + *error : "published " + std::to_string(psm));
  }
  void channelUnpublished(BluetoothSession&, uint16_t psm,
                          const std::optional<std::string>&) override {
    events.push_back("unpublished " + std::to_string(psm));
  }
  void serviceAdded(BluetoothSession&, const std::optional<std::string>& error) override {
    events.push_back(error ? "service failed: " + *error : "service added");
  }
  // The channel is moved into the recorder, which keeps its socket open for as long as the
  // recorder lives. The line gives the receive MTU first, then the send MTU.
  void channelAccepted(BluetoothSession&, std::optional<OpenedChannel> channel,
                       const std::optional<std::string>& error) override {
    if (channel) {
      events.push_back("channel " + std::to_string(channel->receiveMtu) + "/" +
                       std::to_string(channel->sendMtu));
      channels.push_back(std::move(*channel));
    } else {
      events.push_back("channel failed: " + error.value_or(""));
    }
  }
  // Matches whole lines anywhere in the history. Once true it stays true, so it cannot tell a
  // second "adapter on" from the first.
  bool saw(const std::string& event) const {
    return std::find(events.begin(), events.end(), event) != events.end();
  }

  std::vector<std::string> events;
  std::vector<OpenedChannel> channels;
};

class BluezBluetoothTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(bus.running()) << bus.failure(); }

  void startBluez(bool withAdapter = true) {
    standIn = bus.start(testing::bluezStandIn(withAdapter), "org.bluez");
    ASSERT_GT(standIn, 0) << "the stand-in bluetoothd did not start:\n" << bus.log();
    control_ = sdbus::createSystemBusConnection();
    controlProxy_ = sdbus_compat::createProxy(*control_, "org.bluez", "/org/quorell/standin");
  }

  // Runs the main queue until `done` holds; false after `seconds` without it. This waits for
  // other processes, it measures nothing.
  bool runUntil(const std::function<bool()>& done, double seconds = 10.0) {
    return testing::runQueueUntil(queue, done, seconds);
  }
  // Lets whatever is under way settle: runs the queue for a short while.
  void settle(double seconds = 0.3) { runUntil([] { return false; }, seconds); }

  void setPowered(bool powered) {
    controlProxy_->callMethod("SetPowered").onInterface(kControl).withArguments(powered);
  }
  void fail(const std::string& method, const std::string& error) {
    controlProxy_->callMethod("Fail").onInterface(kControl).withArguments(method, error);
  }
  void call(const std::string& method) { controlProxy_->callMethod(method).onInterface(kControl); }
  // Each call fetches a fresh snapshot as JSON text. A value kept from an earlier call does not
  // follow later changes, which is why the waiting conditions call this again each time.
  Json registrations() {
    std::string text;
    controlProxy_->callMethod("Registrations").onInterface(kControl).storeResultsTo(text);
    return Json::parse(text);
  }
  // Records of ended registrations stay in the list, so its size does not say how many are in
  // force. A record without the "active" field counts as inactive.
  size_t active(const Json& records) {
    size_t count = 0;
    for (const auto& record : records) count += record.value("active", false) ? 1 : 0;
    return count;
  }

  static constexpr const char* kControl = "org.quorell.BluezStandin";

  testing::PrivateSystemBus bus;
  pid_t standIn = -1;
  AsioMainQueue queue;
  PollingDescriptorWatcher watcher{queue};
  UnixChannelPublisher channels;
  // Holds on to the queue, the watcher and the channels, so it is declared after them: members are
  // destroyed in reverse order, and this one has to go first.
  BluezBluetooth bluetooth{queue, watcher, channels};
  // Declared before the proxy that is created on it, so that the proxy is destroyed first.
  std::unique_ptr<sdbus::IConnection> control_;
  std::unique_ptr<sdbus::IProxy> controlProxy_;
};

TEST_F(BluezBluetoothTest, RegistersWhatBluetoothdReadsBackAndAcceptsChannels) {
  startBluez();
  SessionRecorder recorder;
  auto session = bluetooth.openSession(recorder);
  // The caller has no session in hand while openSession is still running, so reports may come only
  // once the queue runs.
  EXPECT_TRUE(recorder.events.empty()) << "reported from inside the factory";
  ASSERT_TRUE(runUntil([&] { return recorder.saw("adapter on"); }))
      << ::testing::PrintToString(recorder.events);

  session->publishChannel();
  const uint16_t psm = UnixChannelPublisher::kFirstPsm;
  ASSERT_TRUE(runUntil([&] { return recorder.saw("published " + std::to_string(psm)); }));
  // The value is a fixed pair of bytes, not worked out from psm, so the checks below show that it
  // travels to bluetoothd unchanged.
  session->addService(GattService{BLEPeripheral::kServiceUuid, BLEPeripheral::kCharacteristicUuid,
                                  Bytes{0x81, 0x01}});
  // The stand-in answers only after walking the application and reading the value.
  ASSERT_TRUE(runUntil([&] { return recorder.saw("service added"); }))
      << ::testing::PrintToString(recorder.events) << bus.log();
  session->startAdvertising(Advertisement{{BLEPeripheral::kServiceUuid}, "Quorell"});
  // An advertisement can be listed before its properties have been read. Waiting for both keeps
  // the checks below from looking into an incomplete record.
  ASSERT_TRUE(runUntil([&] { return registrations()["advertisements"].size() == 1 &&
                                    registrations()["advertisements"][0].contains("properties"); }));

  Json seen = registrations();
  ASSERT_EQ(seen["applications"].size(), 1u);
  // A reference into seen, which has to stay alive and unchanged while it is used. On a const
  // Json, operator[] does not create a missing key, so the key has to be there.
  const Json& application = seen["applications"][0];
  EXPECT_EQ(application["service"]["UUID"], BLEPeripheral::kServiceUuid);
  EXPECT_EQ(application["service"]["Primary"], true);
  EXPECT_EQ(application["characteristic_properties"]["UUID"], BLEPeripheral::kCharacteristicUuid);
  EXPECT_EQ(application["characteristic_properties"]["Flags"], Json::array({"read"}));
  // The characteristic names its service by object path, which has to be the very path the service
  // was found under.
  EXPECT_EQ(application["characteristic_properties"]["Service"], application["service_path"]);
  // The PSM, little-endian, exactly two bytes; from offset 1 the rest of it.
  EXPECT_EQ(application["value"], Json::array({0x81, 0x01}));
  EXPECT_EQ(application["value_at_1"], Json::array({0x01}));
  const Json& advertisement = seen["advertisements"][0]["properties"];
  EXPECT_EQ(advertisement["Type"], "peripheral");
  EXPECT_EQ(advertisement["ServiceUUIDs"], Json::array({BLEPeripheral::kServiceUuid}));
  EXPECT_EQ(advertisement["LocalName"], "Quorell");

  // A watch connecting gets a channel with the channel's MTUs.
  UniqueFd peer = channels.connect(psm);
  ASSERT_TRUE(peer);
  ASSERT_TRUE(runUntil([&] { return recorder.channels.size() == 1; }));
  EXPECT_TRUE(recorder.saw("channel 23/23"));
  // A Unix socket has the packet waiting at the other end when send returns, so the recv below
  // needs no run of the queue.
  ASSERT_EQ(::send(peer.get(), "hi", 2, 0), 2);
  char buffer[8];
  EXPECT_EQ(::recv(recorder.channels[0].socket.get(), buffer, sizeof buffer, 0), 2);

  // Withdrawing tells bluetoothd, and the channel stops listening.
  session->stopAdvertising();
  session->removeAllServices();
  session->unpublishChannel(psm);
  ASSERT_TRUE(runUntil([&] { return recorder.saw("unpublished " + std::to_string(psm)); }));
  ASSERT_TRUE(runUntil([&] {
    Json now = registrations();
    return now["unregistered_applications"] == 1 && now["unregistered_advertisements"] == 1;
  }));
  EXPECT_FALSE(channels.connect(psm));
}

TEST_F(BluezBluetoothTest, LettingTheSessionGoWithdrawsItsRegistrations) {
  startBluez();
  SessionRecorder recorder;
  auto session = bluetooth.openSession(recorder);
  ASSERT_TRUE(runUntil([&] { return recorder.saw("adapter on"); }));
  session->addService(
      GattService{BLEPeripheral::kServiceUuid, BLEPeripheral::kCharacteristicUuid, Bytes{1, 2}});
  session->startAdvertising(Advertisement{{BLEPeripheral::kServiceUuid}, "Quorell"});
  ASSERT_TRUE(runUntil([&] {
    return recorder.saw("service added") && active(registrations()["advertisements"]) == 1;
  }));
  // Nothing is withdrawn by hand here: destroying the session has to do it.
  session.reset();
  // A fixed wait instead of a condition, so that a second, surplus withdrawal would also arrive
  // and push the counts past 1.
  settle();
  Json seen = registrations();
  EXPECT_EQ(seen["unregistered_applications"], 1);
  EXPECT_EQ(seen["unregistered_advertisements"], 1);
}

TEST_F(BluezBluetoothTest, FollowsThePowerAndTheAdapterThroughThePeripheral) {
  startBluez();
  testing::PairedComputer computer;
  BLEPeripheral peripheral(computer.router, bluetooth, watcher, queue);
  peripheral.start();
  ASSERT_TRUE(runUntil([&] { return peripheral.state() == BLEPeripheral::kWaiting; }))
      << peripheral.state() << bus.log();
  // Relies on kWaiting being reached only with a channel published; otherwise there would be no
  // PSM to dereference.
  const uint16_t first = *peripheral.psm();

  setPowered(false);
  ASSERT_TRUE(runUntil([&] { return peripheral.state() == BLEPeripheral::kPoweredOff; }));
  // bluetoothd gave the advertisement back; it must not be unregistered again later.
  EXPECT_EQ(registrations()["released"], 1);

  setPowered(true);
  // The state alone would not show that a new channel was published, so the PSM has to differ from
  // the first one too.
  ASSERT_TRUE(runUntil([&] {
    return peripheral.state() == BLEPeripheral::kWaiting && peripheral.psm() != first;
  })) << peripheral.state();
  // The old channel was closed and a new one published, registered and advertised.
  EXPECT_FALSE(channels.connect(first));
  ASSERT_TRUE(runUntil([&] { return active(registrations()["advertisements"]) == 1; }));
  Json seen = registrations();
  EXPECT_EQ(active(seen["applications"]), 1u);
  // Earlier applications are still listed, so the newest is the last. Its value is the PSM with
  // the low byte first: 0x0181 (385) gives 0x81 and 0x01.
  EXPECT_EQ(seen["applications"].back()["value"],
            Json::array({*peripheral.psm() & 0xFF, *peripheral.psm() >> 8}));

  call("RemoveAdapter");
  ASSERT_TRUE(runUntil([&] { return peripheral.state() == BLEPeripheral::kUnavailable; }));
  call("AddAdapter");
  ASSERT_TRUE(runUntil([&] { return peripheral.state() == BLEPeripheral::kWaiting; }))
      << peripheral.state();

  // A watch connecting shows up as an open channel.
  UniqueFd peer = channels.connect(*peripheral.psm());
  ASSERT_TRUE(runUntil([&] { return peripheral.state() == BLEPeripheral::kConnected; }));
  EXPECT_EQ(peripheral.channelCount(), 1u);
  // Losing the only channel leads back to waiting, not to an error, so the next watch can connect.
  peer.reset();
  ASSERT_TRUE(runUntil([&] { return peripheral.state() == BLEPeripheral::kWaiting; }));
  peripheral.stop();
}

TEST_F(BluezBluetoothTest, RefusalsShowTheirTexts) {
  struct Case {
    const char* method;
    const char* error;
    const char* state;
  };
  // The same error has to give the same text whichever call it answers, and GetManagedObjects is
  // refused before anything could be registered.
  const Case cases[] = {
      {"RegisterApplication", "org.bluez.Error.Failed", BLEPeripheral::kServiceError},
      {"RegisterApplication", kAccessDenied, BLEPeripheral::kNoPermission},
      {"RegisterAdvertisement", "org.bluez.Error.Failed", BLEPeripheral::kServiceError},
      {"RegisterAdvertisement", kAccessDenied, BLEPeripheral::kNoPermission},
      {"GetManagedObjects", kAccessDenied, BLEPeripheral::kNoPermission},
  };
  startBluez();
  testing::PairedComputer computer;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.error);
    fail(c.method, c.error);
    BLEPeripheral peripheral(computer.router, bluetooth, watcher, queue);
    peripheral.start();
    // EXPECT rather than ASSERT, so that a failed case still stops its peripheral and goes on to
    // the next.
    EXPECT_TRUE(runUntil([&] { return peripheral.state() == c.state; })) << peripheral.state();
    peripheral.stop();
    fail(c.method, "");
  }
}

TEST_F(BluezBluetoothTest, WithoutBluetoothdOrAdapterItIsUnavailableUntilOneComes) {
  testing::PairedComputer computer;
  BLEPeripheral peripheral(computer.router, bluetooth, watcher, queue);
  // Started once only: everything below has to be noticed by the running peripheral itself.
  peripheral.start();
  ASSERT_TRUE(runUntil([&] { return peripheral.state() == BLEPeripheral::kUnavailable; }));

  // bluetoothd starting later, at first without an adapter.
  startBluez(false);
  // No change is expected, and that cannot be waited for, so the queue runs for a fixed time
  // before the state is checked again.
  settle();
  EXPECT_EQ(peripheral.state(), BLEPeripheral::kUnavailable);
  call("AddAdapter");
  ASSERT_TRUE(runUntil([&] { return peripheral.state() == BLEPeripheral::kWaiting; }))
      << peripheral.state();

  // bluetoothd ending takes everything with it.
  bus.stop(standIn);
  ASSERT_TRUE(runUntil([&] { return peripheral.state() == BLEPeripheral::kUnavailable; }));
  peripheral.stop();
}

TEST_F(BluezBluetoothTest, TheSystemBusGoingAwayIsUnavailableNotACrash) {
  startBluez();
  testing::PairedComputer computer;
  BLEPeripheral peripheral(computer.router, bluetooth, watcher, queue);
  peripheral.start();
  ASSERT_TRUE(runUntil([&] { return peripheral.state() == BLEPeripheral::kWaiting; }));
  // The test's own proxy and connection go before the daemon does, proxy first because it was
  // created on that connection. Only the code under test is then left to meet the dead bus.
  controlProxy_.reset();
  control_.reset();
  bus.stopDaemon();
  ASSERT_TRUE(runUntil([&] { return peripheral.state() == BLEPeripheral::kUnavailable; }))
      << peripheral.state();
  // Withdrawing over the dead connection is quiet too.
  peripheral.stop();
  settle();
  EXPECT_EQ(peripheral.state(), BLEPeripheral::kOff);
}

TEST_F(BluezBluetoothTest, ChannelFailuresShowTheirTexts) {
  struct Case {
    int error;
    const char* state;
  };
  // Four different errors share the text about free channels, while a missing address family means
  // there is no Bluetooth at all.
  const Case cases[] = {
      {EADDRINUSE, BLEPeripheral::kNoFreeChannels}, {ENOSPC, BLEPeripheral::kNoFreeChannels},
      {ENOMEM, BLEPeripheral::kNoFreeChannels},     {EMFILE, BLEPeripheral::kNoFreeChannels},
      {EACCES, BLEPeripheral::kChannelError},       {EINVAL, BLEPeripheral::kChannelError},
      {EAFNOSUPPORT, BLEPeripheral::kUnavailable},
  };
  startBluez();
  testing::PairedComputer computer;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    // Set before the peripheral starts, since that is when it publishes. Each case overwrites the
    // last, so nothing needs resetting.
    channels.publishError = c.error;
    BLEPeripheral peripheral(computer.router, bluetooth, watcher, queue);
    peripheral.start();
    EXPECT_TRUE(runUntil([&] { return peripheral.state() == c.state; })) << peripheral.state();
    peripheral.stop();
  }
}

TEST_F(BluezBluetoothTest, KernelWithoutBluetoothIsUnavailableWithoutAskingBluetoothd) {
  startBluez();
  channels.probeError = EAFNOSUPPORT;
  testing::PairedComputer computer;
  BLEPeripheral peripheral(computer.router, bluetooth, watcher, queue);
  peripheral.start();
  ASSERT_TRUE(runUntil([&] { return peripheral.state() == BLEPeripheral::kUnavailable; }));
  // Gives a mistaken publish or registration time to show up before the checks that there was
  // none.
  settle();
  EXPECT_EQ(peripheral.state(), BLEPeripheral::kUnavailable);
  EXPECT_EQ(channels.published, 0u);
  EXPECT_TRUE(registrations()["applications"].empty());
}

TEST(L2capChannelPublisher, AKernelWithoutBluetoothReadsAsNoBluetooth) {
  L2capChannelPublisher publisher;
  const int error = publisher.probe();
  // Runs only where the probe fails; on a kernel with Bluetooth sockets there is nothing to check
  // here.
  if (error == 0) GTEST_SKIP() << "this kernel has Bluetooth sockets";
  EXPECT_TRUE(meansNoBluetooth(error)) << std::strerror(error);
  auto published = publisher.publish();
  // publish() returns a variant, and on failure it holds the errno value as an int.
  ASSERT_TRUE(std::holds_alternative<int>(published));
  EXPECT_TRUE(meansNoBluetooth(std::get<int>(published)));
}

TEST(L2capChannelPublisher, ResourceErrorsSayResources) {
  for (int error : {EADDRINUSE, ENOSPC, ENOMEM, ENOBUFS, EAGAIN, EMFILE, ENFILE}) {
    EXPECT_NE(describePublishError(error).find("resources"), std::string::npos) << error;
  }
  for (int error : {EACCES, EINVAL, EPERM, EOPNOTSUPP}) {
    // Searches for the singular, which is also part of "resources", so neither form may appear in
    // these texts.
    EXPECT_EQ(describePublishError(error).find("resource"), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace quorell
