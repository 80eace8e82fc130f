// The Bluetooth peripheral's rules against a hand-driven stack, with stand-in channels (socket
// pairs) as the watches' connections and a real router with a paired device behind them.
#include "transport/ble_peripheral.hpp"

#include <gtest/gtest.h>

#include "device/device_frames.hpp"
#include "platform/doubles/manual_bluetooth.hpp"
#include "platform/doubles/manual_descriptor_watcher.hpp"
#include "support/paired_computer.hpp"
#include "support/seqpacket_peer.hpp"

namespace quorell {
namespace {

using testing::PairedComputer;
using testing::SeqPacketPeer;
using Calls = std::vector<std::string>;

// Every test plays the Bluetooth stack by hand: report calls on the session stand for the system's
// answers, and watcher.dispatch() lets the peripheral notice what happened on the sockets. Nothing
// moves between those calls, so a test can check the state at each intermediate step.
class BLEPeripheralTest : public ::testing::Test {
 protected:
  // Starts the peripheral and takes it to advertising on `psm`.
  std::shared_ptr<ManualBluetoothSession> advertise(uint16_t psm = 0x0081) {
    peripheral.start();
    auto session = bluetooth.latest();
    EXPECT_TRUE(session);
    // EXPECT_TRUE records a failure but does not leave the function, so this return keeps the
    // lines below from dereferencing null. Callers that use the result would still do so.
    if (!session) return nullptr;
    session->reportAdapter(AdapterState::poweredOn);
    session->reportPublished(psm);
    session->reportServiceAdded();
    EXPECT_EQ(peripheral.state(), "ждёт часы");
    // Drops the calls made on the way to advertising, so that a test compares only what its own
    // steps cause.
    session->clearCalls();
    return session;
  }

  SeqPacketPeer openChannel(ManualBluetoothSession& session, size_t mtu = 23) {
    // The default of 23 bytes is smaller than a sealed ping, which makes frames span several SDUs.
    // One end goes to the peripheral, the other stays with the test as the watch.
    auto [channel, peer] = SeqPacketPeer::connect(mtu);
    session.reportChannel(std::move(channel));
    return std::move(peer);
  }

  PairedComputer computer;
  ManualBluetooth bluetooth;
  ManualDescriptorWatcher watcher;
  // Declared last because it is built from the members above, and so it is also destroyed before
  // them.
  BLEPeripheral peripheral{computer.router, bluetooth, watcher, computer.main};
};

TEST_F(BLEPeripheralTest, StartsOffAndOpensOneSessionWhenStarted) {
  EXPECT_EQ(peripheral.state(), "выключен");
  EXPECT_EQ(bluetooth.opened().size(), 0u);
  peripheral.start();
  // A second start while running must change nothing; a second session would make the count below
  // 2.
  peripheral.start();
  EXPECT_EQ(bluetooth.opened().size(), 1u);
  // Opening a session asks nothing of the stack yet: the first calls come once the adapter reports
  // that it is powered on.
  EXPECT_TRUE(bluetooth.latest()->calls().empty());
}

TEST_F(BLEPeripheralTest, AdapterStatesShowTheirTexts) {
  peripheral.start();
  auto session = bluetooth.latest();
  const std::pair<AdapterState, const char*> table[] = {
      {AdapterState::accessDenied, "нет разрешения на Bluetooth"},
      {AdapterState::poweredOff, "Bluetooth выключен"},
      {AdapterState::absent, "недоступен"},
      {AdapterState::poweredOn, "запускается"},
  };
  // One session goes through all the states in turn, so each report must also replace the text
  // left by the one before it.
  for (const auto& [state, text] : table) {
    session->reportAdapter(state);
    EXPECT_EQ(peripheral.state(), text);
  }
}

TEST_F(BLEPeripheralTest, PublishesThenAddsTheServiceWithThePsmThenAdvertises) {
  peripheral.start();
  auto session = bluetooth.latest();
  session->reportAdapter(AdapterState::poweredOn);
  // Withdrawing comes before publishing even on the first power-on, when this session has nothing
  // up yet.
  EXPECT_EQ(session->calls(), (Calls{"stopAdvertising", "removeAllServices", "publish"}));
  EXPECT_EQ(peripheral.state(), "запускается");

  session->reportPublished(0x0081);
  EXPECT_EQ(peripheral.psm(), 0x0081);
  ASSERT_TRUE(session->service());
  // The service carries the PSM as its value, so it can be added only after publishing has
  // returned one. 0x0081 becomes the bytes 81 00, low byte first.
  EXPECT_EQ(*session->service(),
            (GattService{"6E1F0001-57A7-4C1C-9E1E-7761746368AA",
                         "6E1F0002-57A7-4C1C-9E1E-7761746368AA", Bytes{0x81, 0x00}}));
  // Advertising waits for the service to be confirmed; otherwise a watch could connect and not
  // find the PSM.
  EXPECT_FALSE(session->advertisement());
  EXPECT_EQ(peripheral.state(), "запускается");

  session->reportServiceAdded();
  ASSERT_TRUE(session->advertisement());
  EXPECT_EQ(*session->advertisement(),
            (Advertisement{{"6E1F0001-57A7-4C1C-9E1E-7761746368AA"}, "Quorell"}));
  EXPECT_EQ(peripheral.state(), "ждёт часы");
}

TEST_F(BLEPeripheralTest, ThePsmIsStoredLittleEndian) {
  // The first run's PSM has a nonzero high byte, so a value left over from it would show in the
  // second run's 00.
  advertise(0x1234);
  peripheral.stop();
  peripheral.start();
  auto session = bluetooth.latest();
  session->reportAdapter(AdapterState::poweredOn);
  session->reportPublished(0x00F5);
  EXPECT_EQ(session->service()->value, (Bytes{0xF5, 0x00}));
}

TEST_F(BLEPeripheralTest, PowerCycleUnpublishesTheOldChannelBeforePublishingANewOne) {
  auto session = advertise(0x0081);
  session->reportAdapter(AdapterState::poweredOff);
  EXPECT_EQ(peripheral.state(), "Bluetooth выключен");
  session->reportAdapter(AdapterState::poweredOn);
  EXPECT_EQ(peripheral.state(), "запускается");
  // The list ends without a "publish": the new channel waits until the old one is confirmed gone.
  // The PSM appears in decimal here, 0x81 being 129.
  EXPECT_EQ(session->calls(), (Calls{"stopAdvertising", "removeAllServices", "unpublish 129"}));
  EXPECT_FALSE(peripheral.psm());

  session->clearCalls();
  // This confirmation is what releases the waiting publish.
  session->reportUnpublished(0x0081);
  EXPECT_EQ(session->calls(), (Calls{"publish"}));
  session->reportPublished(0x0083);
  session->reportServiceAdded();
  EXPECT_EQ(peripheral.psm(), 0x0083);
  EXPECT_EQ(peripheral.state(), "ждёт часы");

  // A second unpublish report does not publish again.
  session->clearCalls();
  session->reportUnpublished(0x0081);
  EXPECT_TRUE(session->calls().empty());
}

TEST_F(BLEPeripheralTest, PublishErrorsNameResourcesOrTheChannel) {
  // The text is picked by looking for the word "resource" in the error whatever its case, as the
  // second row shows. Other errors, the empty one included, get the general channel text.
  const std::pair<const char*, const char*> table[] = {
      {"no free resource for the channel", "нет свободных каналов Bluetooth — перезапусти Bluetooth"},
      {"Out Of RESOURCES", "нет свободных каналов Bluetooth — перезапусти Bluetooth"},
      {"Permission denied", "ошибка канала"},
      {"", "ошибка канала"},
  };
  for (const auto& [error, text] : table) {
    peripheral.start();
    auto session = bluetooth.latest();
    session->reportAdapter(AdapterState::poweredOn);
    session->clearCalls();
    session->reportPublished(0, std::string(error));
    EXPECT_EQ(peripheral.state(), text) << error;
    EXPECT_TRUE(session->calls().empty()) << "nothing is retried";
    EXPECT_FALSE(peripheral.psm());
    // Without this stop the next round's start would do nothing, and latest() would return the
    // session that has already failed.
    peripheral.stop();
  }
}

TEST_F(BLEPeripheralTest, ServiceErrorShowsAndDoesNotAdvertise) {
  peripheral.start();
  auto session = bluetooth.latest();
  session->reportAdapter(AdapterState::poweredOn);
  session->reportPublished(0x0081);
  session->reportServiceAdded("failed");
  EXPECT_EQ(peripheral.state(), "ошибка сервиса");
  EXPECT_FALSE(session->advertisement());
}

TEST_F(BLEPeripheralTest, AChannelOpenedWithAnErrorOrWithoutASocketAddsNothing) {
  auto session = advertise();
  auto [channel, peer] = SeqPacketPeer::connect(23);
  // The error decides even though a working socket comes with it: the channel is dropped and its
  // socket closed, which the peer sees at the end of the test.
  session->reportChannel(std::move(channel), "connection refused");
  session->reportChannel(std::nullopt);
  // A default-made channel holds no socket, unlike the nullopt above, which is no channel at all.
  // Both must leave the watcher without a descriptor.
  session->reportChannel(OpenedChannel{});
  EXPECT_EQ(peripheral.channelCount(), 0u);
  EXPECT_EQ(watcher.watching(), 0u);
  EXPECT_EQ(peripheral.state(), "ждёт часы");
  EXPECT_TRUE(peer.closedByReceiver());
}

TEST_F(BLEPeripheralTest, TwoChannelsAndTheStatusAsEachCloses) {
  auto session = advertise();
  SeqPacketPeer first = openChannel(*session);
  EXPECT_EQ(peripheral.state(), "часы подключены");
  SeqPacketPeer second = openChannel(*session);
  EXPECT_EQ(peripheral.channelCount(), 2u);

  first.close();
  // The peripheral learns of the hang-up only through its watcher, so the count stays at 2 until
  // this dispatch.
  watcher.dispatch();
  EXPECT_EQ(peripheral.channelCount(), 1u);
  // The status goes back to waiting only when the last channel closes, not the first.
  EXPECT_EQ(peripheral.state(), "часы подключены");

  second.close();
  watcher.dispatch();
  EXPECT_EQ(peripheral.channelCount(), 0u);
  EXPECT_EQ(peripheral.state(), "ждёт часы");
}

TEST_F(BLEPeripheralTest, SealedPingOverSmallSdusIsAnsweredOnTheBleLane) {
  auto device = computer.paired(LinkKind::ble);
  auto session = advertise();
  SeqPacketPeer peer = openChannel(*session, 23);

  peer.write(computer.sealedBytes(*device, FrameType::ping, device::pingPayload(RouteCode::ble),
                             laneByte(LinkKind::ble)));
  watcher.dispatch();
  auto sdus = peer.readSdus();
  ASSERT_FALSE(sdus.empty());
  // An SDU boundary says nothing about where a frame ends, so the pieces go through a decoder that
  // hands out a frame once it is complete.
  FrameDecoder decoder;
  std::vector<Frame> replies;
  for (const Bytes& sdu : sdus) {
    EXPECT_LE(sdu.size(), 23u);
    for (Frame& frame : decoder.push(sdu)) replies.push_back(std::move(frame));
  }
  ASSERT_EQ(replies.size(), 1u);
  // Opening with the BLE lane byte is itself a check: a reply sealed for another lane would not
  // open.
  auto ack = computer.open(*device, replies[0], laneByte(LinkKind::ble));
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->type, FrameType::ack);
  EXPECT_EQ(computer.router.reportedLink(), LinkKind::ble);
}

TEST_F(BLEPeripheralTest, APeerThatNeverReadsHitsTheCapAndLaterRepliesAreDropped) {
  auto device = computer.paired(LinkKind::ble);
  auto session = advertise();
  // A large MTU keeps the peer's pings few SDUs; the receiver's replies still fill the socket.
  SeqPacketPeer peer = openChannel(*session, 512);
  Bytes ping = computer.sealedBytes(*device, FrameType::ping, device::pingPayload(RouteCode::ble),
                               laneByte(LinkKind::ble));
  // Measures one reply on the wire, which the byte count at the end needs. The lambda returns a
  // value, so it has to use EXPECT, as ASSERT works only in functions returning void.
  const size_t replySize = [&] {
    peer.write(ping);
    watcher.dispatch();
    auto frames = peer.readFrames();
    EXPECT_EQ(frames.size(), 1u);
    return frames.empty() ? size_t{0} : encoded(frames[0]).size();
  }();
  ASSERT_GT(replySize, 0u);

  // Ping until the replies pile up past the cap; the peer reads nothing meanwhile.
  const size_t pings = 2000;
  for (size_t i = 0; i < pings; ++i) {
    peer.write(computer.sealedBytes(*device, FrameType::ping, device::pingPayload(RouteCode::ble),
                               laneByte(LinkKind::ble)));
    computer.clock.advance(0.001);
    watcher.dispatch(1);
  }
  // Reaching the cap costs replies, not the connection: the channel stays open and counted.
  EXPECT_EQ(peripheral.channelCount(), 1u);
  EXPECT_EQ(peripheral.state(), "часы подключены");

  // Now the peer reads everything: what arrives is at most what fits under the cap plus what
  // the socket itself held, and later replies flow again.
  size_t received = 0;
  // Reading frees room in the socket and the dispatch lets queued replies follow, so the two
  // alternate until a round moves nothing. The round limit only keeps a failure from looping
  // forever.
  for (int round = 0; round < 10000; ++round) {
    size_t got = peer.readFrames().size();
    received += got;
    if (watcher.dispatch(1) == 0 && got == 0) break;
  }
  // Fewer replies than pings proves that some were dropped. The byte count below proves the
  // opposite bound: dropping did not begin before a full cap's worth had been kept.
  EXPECT_LT(received, pings);
  EXPECT_GE(received * replySize, BluetoothChannel::kOutgoingLimit);

  peer.write(computer.sealedBytes(*device, FrameType::ping, device::pingPayload(RouteCode::ble),
                             laneByte(LinkKind::ble)));
  watcher.dispatch();
  EXPECT_EQ(peer.readFrames().size(), 1u);
}

TEST_F(BLEPeripheralTest, StopClosesChannelsWithdrawsEverythingAndShowsOff) {
  auto session = advertise(0x0081);
  SeqPacketPeer peer = openChannel(*session);
  peripheral.stop();
  EXPECT_EQ(peripheral.state(), "выключен");
  EXPECT_EQ(session->calls(), (Calls{"stopAdvertising", "removeAllServices", "unpublish 129"}));
  EXPECT_TRUE(peer.closedByReceiver());
  EXPECT_EQ(watcher.watching(), 0u);
  // The stopped session is kept until its unpublish is confirmed, although the status already
  // reads as off.
  EXPECT_TRUE(peripheral.unpublishing());

  session->reportUnpublished(0x0081);
  EXPECT_FALSE(peripheral.unpublishing());
  // The test's own pointer has to go first, or it would keep the session alive. The peripheral's
  // hold ends in work queued on the main loop, hence runPending().
  session.reset();
  computer.main.runPending();
  EXPECT_EQ(bluetooth.alive(), 0u);
}

TEST_F(BLEPeripheralTest, AnOldSessionIsLetGoThreeSecondsAfterUnpublishingUnanswered) {
  // The returned session is not kept, so the alive count below depends on the peripheral alone.
  advertise(0x0081);
  peripheral.stop();
  EXPECT_EQ(bluetooth.alive(), 1u);
  computer.main.advance(2.9);
  EXPECT_TRUE(peripheral.unpublishing());
  // 2.9 s and 0.2 s make 3.1 s, just past the limit, and no unpublish report has come.
  computer.main.advance(0.2);
  EXPECT_FALSE(peripheral.unpublishing());
  EXPECT_EQ(bluetooth.alive(), 0u);
}

TEST_F(BLEPeripheralTest, AnOldSessionThatPublishesLateIsUnpublishedAtOnce) {
  auto old = advertise(0x0081);
  peripheral.stop();
  // Starting again does not wait for the old session: a new one opens beside it while the old is
  // still being withdrawn.
  peripheral.start();
  old->clearCalls();
  old->reportPublished(0x0085);
  EXPECT_EQ(old->calls(), (Calls{"unpublish 133"}));
  // The late PSM, 0x85 or 133, belongs to the old session and must not be taken for the new one's.
  EXPECT_FALSE(peripheral.psm());
  EXPECT_TRUE(bluetooth.latest()->calls().empty());
  // Its adapter reports no longer move the status.
  old->reportAdapter(AdapterState::poweredOff);
  // The text still dates from the stop, because the new session's adapter has reported nothing
  // yet.
  EXPECT_EQ(peripheral.state(), "выключен");
}

TEST_F(BLEPeripheralTest, SleepReleasesThePsmAndWakePublishesWithANewSession) {
  auto session = advertise(0x0081);
  SeqPacketPeer peer = openChannel(*session);
  peripheral.systemWillSleep();
  EXPECT_EQ(peripheral.state(), "сон");
  EXPECT_EQ(session->calls(), (Calls{"stopAdvertising", "removeAllServices", "unpublish 129"}));
  EXPECT_TRUE(peer.closedByReceiver());
  peripheral.start();  // reception restarted while asleep opens no session
  EXPECT_EQ(bluetooth.opened().size(), 1u);

  peripheral.systemDidWake();
  // Waking opens a session because the peripheral was running when sleep began. The PSM is then
  // requested afresh and may differ from the one before, here 0x87 after 0x81.
  ASSERT_EQ(bluetooth.opened().size(), 2u);
  auto fresh = bluetooth.latest();
  fresh->reportAdapter(AdapterState::poweredOn);
  EXPECT_EQ(fresh->calls(), (Calls{"stopAdvertising", "removeAllServices", "publish"}));
  fresh->reportPublished(0x0087);
  fresh->reportServiceAdded();
  EXPECT_EQ(peripheral.state(), "ждёт часы");
  EXPECT_EQ(fresh->service()->value, (Bytes{0x87, 0x00}));
}

TEST_F(BLEPeripheralTest, SleepWhileStoppedChangesNothing) {
  peripheral.systemWillSleep();
  EXPECT_EQ(peripheral.state(), "выключен");
  peripheral.systemDidWake();
  EXPECT_EQ(bluetooth.opened().size(), 0u);

  // The second half repeats the check for a peripheral that has run and been stopped; the one
  // session counted at the end is the one opened here.
  advertise();
  peripheral.stop();
  peripheral.systemWillSleep();
  peripheral.systemDidWake();
  EXPECT_EQ(peripheral.state(), "выключен");
  EXPECT_EQ(bluetooth.opened().size(), 1u);
}

TEST_F(BLEPeripheralTest, StoppedWhileAsleepStaysStoppedOnWake) {
  advertise();
  peripheral.systemWillSleep();
  // A stop during sleep must cancel the resumption that waking would otherwise bring.
  peripheral.stop();
  peripheral.systemDidWake();
  EXPECT_EQ(peripheral.state(), "выключен");
  EXPECT_EQ(bluetooth.opened().size(), 1u);
}

TEST_F(BLEPeripheralTest, TerminationWithdrawsAndWaitsForTheUnpublish) {
  auto session = advertise(0x0081);
  peripheral.applicationWillTerminate();
  EXPECT_EQ(session->calls(), (Calls{"stopAdvertising", "removeAllServices", "unpublish 129"}));
  // The flag stays set until the stack confirms, which lets the quitting application know how long
  // to wait.
  EXPECT_TRUE(peripheral.unpublishing());
  session->reportUnpublished(0x0081);
  EXPECT_FALSE(peripheral.unpublishing());
}

}  // namespace
}  // namespace quorell
