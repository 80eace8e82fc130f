// The model over Bluetooth: a hand-driven peripheral stack, stand-in channels (socket pairs with
// a 23-byte "MTU") and the device library as the watch; the main queue and the clock are
// virtual, so every socket event is delivered by the test.
#include <gtest/gtest.h>

#include "model/app_model.hpp"
#include "device/device_frames.hpp"
#include "device/pairing_client.hpp"
#include "platform/doubles/manual_bluetooth.hpp"
#include "platform/doubles/manual_descriptor_watcher.hpp"
#include "support/model_rig.hpp"
#include "support/seqpacket_peer.hpp"
#include "support/recording_presenter.hpp"

namespace quorell {
namespace {

using testing::SeqPacketPeer;

// The members inherited from ModelRig supply the main queue, clock, stores and event poster. A
// Bluetooth event takes up to three steps: the test acts on the session or the peer socket,
// watcher_ delivers socket readiness, and main_ runs what is pending.
class AppModelBluetoothTest : public ::testing::Test, public ModelRig {
 protected:
  void SetUp() override {
    // The flag has to be stored before the model is built: the constructor starts reception only
    // when it finds it, and the assertion below depends on that.
    defaults_.setBoolean("introDone", true);
    ModelEnvironment env = rigEnvironment();
    env.interfaces = [] { return std::vector<InterfaceAddress>{}; };
    env.bluetooth = &bluetooth_;
    env.descriptorWatcher = &watcher_;
    model_ = std::make_unique<AppModel>(env);
    model_->receiver().setPairingPresenter(&presenter_);
    ASSERT_TRUE(model_->receiver().isRunning.get());
  }

  // Powers the adapter on and takes the peripheral to advertising.
  std::shared_ptr<ManualBluetoothSession> advertise() {
    // The session exists because the model opened it while starting. The check uses EXPECT with a
    // return, since ASSERT cannot be used in a function that returns a value.
    auto session = bluetooth_.latest();
    EXPECT_TRUE(session);
    if (!session) return nullptr;
    session->reportAdapter(AdapterState::poweredOn);
    // The test picks this channel number; 0x0081 is 129, the number expected again in the
    // "unpublish 129" call on stop.
    session->reportPublished(0x0081);
    session->reportServiceAdded();
    // The receiver's status text is refreshed on the tick, so without this the check below would
    // read the old text.
    tick();
    EXPECT_EQ(model_->receiver().bluetoothState.get(), "ждёт часы");
    return session;
  }

  // Gives the receiver one end of a new socket pair and returns the other as the watch's end. The
  // explicit move on return is needed because a structured binding is not moved implicitly.
  SeqPacketPeer connect(ManualBluetoothSession& session) {
    auto [channel, peer] = SeqPacketPeer::connect(23);
    session.reportChannel(std::move(channel));
    return std::move(peer);
  }

  void tick() { main_.advance(AppModel::kTickInterval); }

  // Sends frames as the watch and lets the receiver handle them; returns the replies.
  std::vector<Frame> exchange(SeqPacketPeer& peer, const std::vector<Frame>& frames) {
    std::vector<Frame> replies;
    // One frame at a time, so the socket never holds more SDUs than it has room for.
    for (const Frame& frame : frames) {
      // The order matters: the bytes must be in the socket before the watcher reports it readable,
      // and pending main-queue work runs before the replies are collected.
      peer.write(encoded(frame));
      watcher_.dispatch();
      main_.runPending();
      for (Frame& reply : peer.readFrames()) replies.push_back(std::move(reply));
    }
    return replies;
  }

  // Runs the whole pairing: request, computer key, device key, code prompt, then acceptance on
  // both sides. The returned client holds the channel that later frames are sealed with.
  std::unique_ptr<device::PairingClient> pair(SeqPacketPeer& peer) {
    auto client = std::make_unique<device::PairingClient>(Uuid::random(), "Часы", nonces_);
    auto replies = exchange(peer, {client->request()});
    EXPECT_EQ(replies.size(), 1u);
    if (replies.empty()) return client;
    auto deviceKey = client->handleComputerKey(replies[0]);
    EXPECT_TRUE(deviceKey);
    // The device key is the one step with no reply; its effect is the prompt that appears at the
    // presenter.
    EXPECT_TRUE(exchange(peer, {*deviceKey}).empty());
    EXPECT_FALSE(presenter_.shown.empty());
    // Both sides work out the code for themselves, so equal codes show that the key exchange gave
    // them the same result.
    if (!presenter_.shown.empty() && presenter_.shown.back()) {
      EXPECT_EQ(presenter_.shown.back()->code, *client->code());
    }
    // The computer's user accepts before the watch reports its own acceptance, so the single reply
    // to that report can already say accepted.
    model_->receiver().decidePairing(presenter_.lastPairing(), true);
    replies = exchange(peer, {client->status(PairStatus::accepted, kLane, clock_.now())});
    EXPECT_EQ(replies.size(), 1u);
    if (!replies.empty()) {
      auto message = client->readReply(replies[0], kLane, clock_.now());
      EXPECT_TRUE(message && std::holds_alternative<PairComputerStatus>(*message) &&
                  std::get<PairComputerStatus>(*message).status == PairStatus::accepted);
    }
    main_.runPending();
    EXPECT_EQ(model_->receiver().pairedDevices.get().size(), 1u);
    return client;
  }

  Frame sealed(device::PairingClient& client, FrameType type, ByteView payload) {
    return client.channel()->seal(type, payload, kLane, clock_.now());
  }

  // The lane goes into both sealing and opening, so the two calls must use the same value for a
  // frame to open.
  static constexpr uint8_t kLane = laneByte(LinkKind::ble);

  // These doubles are handed to the model as raw pointers. They are declared before model_ so that
  // they are destroyed after it.
  ManualBluetooth bluetooth_;
  ManualDescriptorWatcher watcher_;
  RecordingPresenter presenter_;
  NonceClock nonces_;
  std::unique_ptr<AppModel> model_;
};

// Walks through the status texts from adapter off to advertising, then checks that stop takes the
// peripheral down in a fixed order.
TEST_F(AppModelBluetoothTest, ReceptionStartsAndStopsThePeripheralAndTheTickCopiesItsStatus) {
  ASSERT_EQ(bluetooth_.opened().size(), 1u);
  auto session = bluetooth_.latest();
  session->reportAdapter(AdapterState::poweredOff);
  EXPECT_EQ(model_->receiver().bluetoothState.get(), "выключен") << "copied on the tick, not before";
  tick();
  EXPECT_EQ(model_->receiver().bluetoothState.get(), "Bluetooth выключен");
  session->reportAdapter(AdapterState::poweredOn);
  tick();
  EXPECT_EQ(model_->receiver().bluetoothState.get(), "запускается");
  session->reportPublished(0x0081);
  session->reportServiceAdded();
  tick();
  EXPECT_EQ(model_->receiver().bluetoothState.get(), "ждёт часы");

  // Forgets the calls made while starting, so the exact comparison below sees just what stop does.
  session->clearCalls();
  model_->stop();
  // Stop sets the text itself; no tick is needed, and none would come once the timer has ended.
  EXPECT_EQ(model_->receiver().bluetoothState.get(), "выключен");
  EXPECT_EQ(session->calls(),
            (std::vector<std::string>{"stopAdvertising", "removeAllServices", "unpublish 129"}));
  // Starting again opens a new session instead of reusing the stopped one, hence a count of two.
  model_->start();
  EXPECT_EQ(bluetooth_.opened().size(), 2u);
}

TEST_F(AppModelBluetoothTest, AWatchPairsStreamsExactSamplesAndPingsOverTheChannel) {
  auto session = advertise();
  SeqPacketPeer peer = connect(*session);
  tick();
  EXPECT_EQ(model_->receiver().bluetoothState.get(), "часы подключены");
  auto client = pair(peer);

  std::vector<int16_t> pcm(3200);
  // The ramp runs from -11000 to 3199 * 7 - 11000 = 11393, which fits in 16 bits. Neighbouring
  // samples differ, so a lost, repeated or swapped chunk would show.
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(i * 7 - 11000);
  std::vector<Frame> frames;
  // 3200 samples in chunks of 320 make ten frames, and so the ten acknowledgements expected below.
  for (size_t at = 0; at < pcm.size(); at += 320) {
    std::span<const int16_t> chunk(pcm.data() + at, 320);
    frames.push_back(sealed(*client, FrameType::audio, device::audioPcmPayload(chunk)));
  }
  // Each 650-byte frame spans 29 SDUs; the acknowledgements come back cut the same way.
  auto acks = exchange(peer, frames);
  ASSERT_EQ(acks.size(), 10u);
  for (const Frame& ack : acks) {
    auto opened = client->channel()->open(ack, kLane, clock_.now());
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->type, FrameType::ack);
  }
  std::vector<float> got(pcm.size());
  model_->mic().ring().read(got.data(), got.size());
  // Exact comparison works because dividing a 16-bit integer by 32768, a power of two, loses
  // nothing in a float; -11000 becomes -0.335693359375.
  for (size_t i = 0; i < pcm.size(); ++i) ASSERT_EQ(got[i], pcm[i] / 32768.0f) << i;

  auto replies =
      exchange(peer, {sealed(*client, FrameType::ping, device::pingPayload(RouteCode::ble))});
  ASSERT_FALSE(replies.empty());
  EXPECT_TRUE(client->channel()->open(replies.back(), kLane, clock_.now()));
  // The link is published on the tick, like the Bluetooth status.
  tick();
  EXPECT_EQ(model_->receiver().link.get(), LinkKind::ble);
}

// The status depends on whether any channel is left, not on the last event: closing one of two
// changes nothing, closing the second returns it to waiting.
TEST_F(AppModelBluetoothTest, TwoChannelsAndTheStatusWhenEachCloses) {
  auto session = advertise();
  SeqPacketPeer first = connect(*session);
  SeqPacketPeer second = connect(*session);
  tick();
  EXPECT_EQ(model_->receiver().bluetoothState.get(), "часы подключены");
  first.close();
  // The close is noticed through the descriptor watcher, so it has to be dispatched before the
  // tick can show its effect.
  watcher_.dispatch();
  tick();
  EXPECT_EQ(model_->receiver().bluetoothState.get(), "часы подключены");
  second.close();
  watcher_.dispatch();
  tick();
  EXPECT_EQ(model_->receiver().bluetoothState.get(), "ждёт часы");
}

TEST_F(AppModelBluetoothTest, AChannelOpenedWithAnErrorAddsNothing) {
  auto session = advertise();
  auto [channel, peer] = SeqPacketPeer::connect(23);
  // A channel may arrive together with an error. The receiver still owns it then and has to close
  // it, which the peer sees at the end of the test.
  session->reportChannel(std::move(channel), "the link was lost");
  tick();
  EXPECT_EQ(model_->receiver().bluetoothState.get(), "ждёт часы");
  EXPECT_EQ(model_->receiver().bluetoothPeripheral().channelCount(), 0u);
  EXPECT_TRUE(peer.closedByReceiver());
}

TEST_F(AppModelBluetoothTest, WithoutABluetoothStackTheStatusSaysUnavailable) {
  // The model from SetUp must end before another is built on the same stores.
  model_.reset();
  // Built by hand so that the Bluetooth pointer keeps its default. Port 0 lets the system choose a
  // free port.
  ModelEnvironment env{main_, clock_, keychain_, defaults_, poster_, workspace_};
  env.httpPort = 0;
  env.listenHost = "127.0.0.1";
  model_ = std::make_unique<AppModel>(env);
  ASSERT_TRUE(model_->receiver().isRunning.get());
  tick();
  EXPECT_EQ(model_->receiver().bluetoothState.get(), "недоступен");
  model_->stop();
  EXPECT_EQ(model_->receiver().bluetoothState.get(), "выключен");
}

}  // namespace
}  // namespace quorell
