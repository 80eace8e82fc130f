// The model with real transports on 127.0.0.1 and the device library as the peer; the main
// queue and the clock are virtual.
#include "model/app_model.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <asio.hpp>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <thread>

#include "agent/hook_token.hpp"
#include "model/local_address.hpp"
#include "device/device_frames.hpp"
#include "device/ima_adpcm_encoder.hpp"
#include "device/pairing_client.hpp"
#include "link/ima_adpcm.hpp"
#include "platform/doubles/manual_main_queue.hpp"
#include "platform/doubles/memory_audio_system.hpp"
#include "platform/doubles/memory_keychain.hpp"
#include "platform/desktop/autostart_entry.hpp"
#include "platform/doubles/memory_login_item.hpp"
#include "platform/doubles/memory_user_defaults.hpp"
#include "support/model_rig.hpp"
#include "support/temp_directory.hpp"
#include "support/tcp_test_client.hpp"
#include "support/recording_presenter.hpp"

namespace quorell {
namespace {

using testing::TcpTestClient;

// One row of the table: the interfaces in the order the system lists them, and the address to
// pick, or nothing when none is usable.
struct LocalAddressCase {
  std::vector<InterfaceAddress> interfaces;
  std::optional<std::string> expected;
};

TEST(LocalAddress, TheFirstUsableWiredOrWirelessAddress) {
  const std::vector<LocalAddressCase> cases = {
      {{{"enp0s31f6", "192.168.1.5"}, {"wlan0", "10.0.0.7"}}, "192.168.1.5"},
      {{{"en1", "169.254.3.3"}, {"en2", "192.168.1.5"}}, "192.168.1.5"},
      {{{"eth0", "169.254.1.1"}, {"wlp3s0", "192.168.1.5"}}, "192.168.1.5"},
      {{{"lo", "127.0.0.1"}, {"docker0", "172.17.0.1"}, {"eth0", "192.168.0.3"}}, "192.168.0.3"},
      {{{"lo", "127.0.0.1"}, {"wlp2s0", "10.1.2.3"}, {"enp3s0", "10.9.9.9"}}, "10.1.2.3"},
      {{{"lo", "127.0.0.1"}, {"virbr0", "192.168.122.1"}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(localAddress(c.interfaces), c.expected);
}

// Keeps each advert in memory instead of announcing it on the network, so a test can read its
// contents and count how often reception was advertised.
class RecordingAdvertiser : public ServiceAdvertiser {
 public:
  void advertise(const std::string& type, uint16_t port, const TxtRecord& txt) override {
    adverts.push_back({type, port, txt});
  }
  void withdraw() override { ++withdrawals; }
  struct Advert {
    std::string type;
    uint16_t port;
    TxtRecord txt;
  };
  std::vector<Advert> adverts;
  int withdrawals = 0;
};

class AppModelTest : public ::testing::Test, public ModelRig {
 protected:
  RecordingAdvertiser advertiser_;
  RecordingPresenter presenter_;
  // The eth0 address is the one that should turn up in the advert and in the computer info. A test
  // may replace the list before it builds the model.
  std::vector<InterfaceAddress> interfaces_{{"lo", "127.0.0.1"}, {"eth0", "192.168.7.9"}};
  // The rig's sound server has no devices: reception runs with nothing to play into.
  MemoryLoginItem loginItem_;
  // Declared last, so the model is destroyed before the advertiser, presenter and login item it
  // holds pointers to, and before the interface list its callback reads.
  std::unique_ptr<AppModel> model_;

  // The part of the environment shared by all tests here. Tests that need another port or login
  // item change the returned value and build the model themselves.
  ModelEnvironment environment() {
    ModelEnvironment env = rigEnvironment();
    env.processID = 4242;
    env.loginItem = &loginItem_;
    return env;
  }

  // Can be called repeatedly in one test: each call replaces the model but keeps the rig's stores,
  // which is how a restart of the program is imitated.
  void makeModel() {
    ModelEnvironment env = environment();
    env.advertiser = &advertiser_;
    // Captures the fixture rather than a copy of the list, so the callback returns whatever
    // interfaces_ holds when the model asks.
    env.interfaces = [this] { return interfaces_; };
    env.computerName = "Тестовый Mac";
    // A previous model ends first, as a previous run would: its pairings are stored by then.
    model_.reset();
    model_ = std::make_unique<AppModel>(env);
    model_->receiver().setPairingPresenter(&presenter_);
  }

  // Stores the flag first, because the model decides during construction whether to start
  // reception.
  void startedModel() {
    defaults_.setBoolean("introDone", true);
    makeModel();
    ASSERT_TRUE(model_->receiver().isRunning.get());
  }

  // Runs main-queue work posted by the transport threads until `done` holds (bounded).
  template <typename F>
  bool waitFor(F done) {
    // The limit is in real time since the transport threads run in real time; the virtual clock
    // would not move while this loop spins.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      // Runs what is already due without advancing the virtual time, so waiting does not bring
      // timeouts or ticks closer.
      main_.runPending();
      std::this_thread::yield();
    }
    return true;
  }

  // The whole pairing over one TCP connection, both users accepting.
  std::unique_ptr<device::PairingClient> pairOverTcp(TcpTestClient& peer, NonceClock& nonces) {
    auto client = std::make_unique<device::PairingClient>(Uuid::random(), "Часы", nonces);
    EXPECT_TRUE(peer.send(client->request()));
    // The reply arrives although the main queue is not being run, so this step is answered on the
    // transport side alone.
    auto replies = peer.receive(1);
    EXPECT_EQ(replies.size(), 1u);
    if (replies.empty()) return client;
    auto deviceKey = client->handleComputerKey(replies[0]);
    EXPECT_TRUE(deviceKey);
    EXPECT_TRUE(peer.send(*deviceKey));
    // The prompt, unlike the replies, is shown through the main queue, so the queue has to be run
    // until it appears.
    EXPECT_TRUE(waitFor([&] { return !presenter_.shown.empty(); }));
    EXPECT_EQ(presenter_.shown.back()->code, *client->code());
    // The decision comes before the client's own acceptance, so that one reply can confirm the
    // pairing from both sides.
    model_->receiver().decidePairing(presenter_.lastPairing(), true);
    EXPECT_TRUE(peer.send(client->status(PairStatus::accepted, 1, clock_.now())));
    replies = peer.receive(1);
    EXPECT_EQ(replies.size(), 1u);
    if (!replies.empty()) {
      auto message = client->readReply(replies[0], 1, clock_.now());
      EXPECT_TRUE(message && std::holds_alternative<PairComputerStatus>(*message) &&
                  std::get<PairComputerStatus>(*message).status == PairStatus::accepted);
    }
    // The list of paired devices is updated through the main queue and may lag behind the reply
    // already received on the socket.
    EXPECT_TRUE(waitFor([&] { return model_->receiver().pairedDevices.get().size() == 1; }));
    return client;
  }

  // The lane tells the routes apart: 1 is the default for direct TCP, while the HTTP test passes 2
  // and the phone test passes 4. A reply has to be opened with the lane its request used.
  Frame sealed(device::PairingClient& client, FrameType type, ByteView payload, uint8_t lane = 1) {
    return client.channel()->seal(type, payload, lane, clock_.now());
  }
};

// With no flag stored, the model is built but does not listen, and the missing microphone is not
// reported either.
TEST_F(AppModelTest, WithoutIntroDoneReceptionWaits) {
  makeModel();
  EXPECT_FALSE(model_->receiver().isRunning.get());
  EXPECT_EQ(model_->receiver().frameServer().port(), 0);
  EXPECT_FALSE(model_->problems().shown.get());
}

// A missing microphone is shown as a problem but does not hold reception back: both listeners are
// open and the advert is published.
TEST_F(AppModelTest, StartsWithIntroDoneAndSaysTheMicrophoneIsMissing) {
  startedModel();
  EXPECT_EQ(model_->problems().shown.get(), std::optional<std::string>(AppModel::kNoMicProblem));
  EXPECT_NE(model_->receiver().frameServer().port(), 0);
  EXPECT_NE(model_->receiver().httpReceiver().port(), 0);
  ASSERT_EQ(advertiser_.adverts.size(), 1u);
  EXPECT_EQ(advertiser_.adverts[0].type, "_quorell._tcp");
  EXPECT_EQ(advertiser_.adverts[0].txt.at("name"), "Тестовый Mac");
  // The address carries port 0 even though the HTTP receiver is bound to a real port, as checked
  // above; the text does not come from the bound port.
  EXPECT_EQ(advertiser_.adverts[0].txt.at("direct"), "192.168.7.9:0");
  EXPECT_EQ(model_->receiver().router().info(), (ComputerInfo{"192.168.7.9:0", "Тестовый Mac"}));
}

// Loopback alone gives no usable address. The service is still advertised, just without the direct
// entry, and the router has no computer info to hand out.
TEST_F(AppModelTest, NoAddressMeansNoDirectEntryAndNoComputerInfo) {
  interfaces_ = {{"lo", "127.0.0.1"}};
  startedModel();
  ASSERT_EQ(advertiser_.adverts.size(), 1u);
  EXPECT_FALSE(advertiser_.adverts[0].txt.count("direct"));
  EXPECT_FALSE(model_->receiver().router().info());
}

TEST_F(AppModelTest, PairsOverTcpStreamsPcmAndAdpcmAndSurvivesRestart) {
  startedModel();
  NonceClock nonces;
  // Lives outside the block below so that its keys outlast both the connection and the first
  // model.
  std::unique_ptr<device::PairingClient> client;
  {
    TcpTestClient peer("127.0.0.1", model_->receiver().frameServer().port());
    ASSERT_TRUE(peer.connected());
    client = pairOverTcp(peer, nonces);
    EXPECT_EQ(model_->receiver().pairedDevices.get()[0].name, "Часы");

    std::vector<int16_t> pcm(3200);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(i * 7 - 11000);
    for (size_t at = 0; at < pcm.size(); at += 320) {
      std::span<const int16_t> chunk(pcm.data() + at, 320);
      ASSERT_TRUE(peer.send(sealed(*client, FrameType::audio, device::audioPcmPayload(chunk))));
    }
    // The samples are written on a transport thread, so the test waits for all ten
    // acknowledgements before it reads the ring.
    auto acks = peer.receive(10);
    ASSERT_EQ(acks.size(), 10u);
    std::vector<float> got(pcm.size());
    // Reading all 3200 samples also empties the ring, so the next read begins with the ADPCM
    // block.
    model_->mic().ring().read(got.data(), got.size());
    for (size_t i = 0; i < pcm.size(); ++i) ASSERT_EQ(got[i], pcm[i] / 32768.0f) << i;

    std::vector<int16_t> tone(3300);
    for (size_t i = 0; i < tone.size(); ++i)
      tone[i] = static_cast<int16_t>(9000 * std::sin(i * 0.07));
    device::ImaAdpcmState state;
    Bytes block = device::encodeImaAdpcmBlock(tone, state);
    ASSERT_TRUE(peer.send(sealed(*client, FrameType::audio, device::audioAdpcmPayload(block))));
    ASSERT_EQ(peer.receive(1).size(), 1u);
    // ADPCM is lossy, so the ring is compared with the program's own decoding of the same block
    // and not with the original tone.
    auto expected = decodeImaAdpcmBlock(block);
    std::vector<float> decoded(expected.size());
    model_->mic().ring().read(decoded.data(), decoded.size());
    for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(decoded[i], expected[i] / 32768.0f) << i;
  }

  // A new model on the same stores: the device is still paired and its frames open.
  model_.reset();
  // The flag is still in the stores, so this model starts reception by itself.
  makeModel();
  ASSERT_EQ(model_->receiver().pairedDevices.get().size(), 1u);
  // The port is read again because the new model has opened a listener of its own.
  TcpTestClient again("127.0.0.1", model_->receiver().frameServer().port());
  // The first frame on the new connection is already sealed, with no pairing before it; it can be
  // answered only if the stored pairing was loaded.
  ASSERT_TRUE(again.send(sealed(*client, FrameType::ping, device::pingPayload(RouteCode::tcp))));
  auto replies = again.receive(1);
  ASSERT_EQ(replies.size(), 1u);
  auto inner = client->channel()->open(replies[0], 1, clock_.now());
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->type, FrameType::ack);
}

// The same pairing as over TCP, except that each frame is a separate request and its replies come
// back in the response body.
TEST_F(AppModelTest, PairsAndPingsOverHttp) {
  startedModel();
  NonceClock nonces;
  device::PairingClient client(Uuid::random(), "Телефон", nonces);
  const uint16_t port = model_->receiver().httpReceiver().port();
  auto post = [&](const Frame& frame) {
    auto body = testing::httpPost(port, "/frames", encoded(frame));
    EXPECT_TRUE(body);
    // A new decoder for each response: frames do not continue from one body into the next. An
    // empty body gives no frames, as the device key shows below.
    FrameDecoder decoder;
    return body ? decoder.push(*body) : std::vector<Frame>{};
  };
  auto replies = post(client.request());
  ASSERT_EQ(replies.size(), 1u);
  auto deviceKey = client.handleComputerKey(replies[0]);
  ASSERT_TRUE(deviceKey);
  EXPECT_TRUE(post(*deviceKey).empty());
  ASSERT_TRUE(waitFor([&] { return !presenter_.shown.empty(); }));
  model_->receiver().decidePairing(presenter_.lastPairing(), true);
  replies = post(client.status(PairStatus::accepted, 2, clock_.now()));
  ASSERT_EQ(replies.size(), 1u);
  ASSERT_TRUE(waitFor([&] { return model_->receiver().pairedDevices.get().size() == 1; }));

  replies = post(sealed(client, FrameType::ping, device::pingPayload(RouteCode::http), 2));
  ASSERT_EQ(replies.size(), 1u);
  auto inner = client.channel()->open(replies[0], 2, clock_.now());
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->type, FrameType::ack);
  // Moves the virtual clock far enough for a tick to publish the link that the ping reported.
  main_.advance(0.1);
  EXPECT_EQ(model_->receiver().link.get(), LinkKind::http);
}

// The link and the level age at different rates: the level is gone within 0.6 seconds of the
// audio, while the link is still there then and gone after 3.1 seconds.
TEST_F(AppModelTest, LinkFollowsPingsAndLevelFades) {
  startedModel();
  NonceClock nonces;
  TcpTestClient peer("127.0.0.1", model_->receiver().frameServer().port());
  auto client = pairOverTcp(peer, nonces);

  // Announces the connection as coming through the phone; the frames after it use lane 4 to match.
  ASSERT_TRUE(peer.send(device::helloFrame("phone")));
  ASSERT_TRUE(
      peer.send(sealed(*client, FrameType::ping, device::pingPayload(RouteCode::phone), 4)));
  ASSERT_EQ(peer.receive(1).size(), 1u);
  // A steady 16000 is 16000 / 32768, about 0.49 of full scale, yet the level must exceed 0.5, so
  // the level is scaled and not the plain amplitude.
  std::vector<int16_t> loud(320, 16000);
  ASSERT_TRUE(peer.send(sealed(*client, FrameType::audio, device::audioPcmPayload(loud), 4)));
  ASSERT_EQ(peer.receive(1).size(), 1u);

  main_.advance(0.1);
  EXPECT_EQ(model_->receiver().link.get(), LinkKind::phone);
  EXPECT_GT(model_->receiver().level.get(), 0.5f);
  // The history has a fixed length from the start, with the newest level at the back, so a reader
  // never has to handle a short list.
  EXPECT_EQ(model_->receiver().levels.get().size(), ReceiverCore::kLevelHistory);
  EXPECT_EQ(model_->receiver().levels.get().back(), model_->receiver().level.get());

  main_.advance(0.5);
  EXPECT_EQ(model_->receiver().level.get(), 0.0f) << "level must fall half a second after the last write";
  EXPECT_EQ(model_->receiver().link.get(), LinkKind::phone);
  // By now 0.1 + 0.5 + 2.5 = 3.1 virtual seconds have passed since the ping, and the link is
  // dropped.
  main_.advance(2.5);
  EXPECT_FALSE(model_->receiver().link.get());
  EXPECT_EQ(model_->receiver().levels.get().size(), ReceiverCore::kLevelHistory);
}

// Stop ends the timer, closes the listener and zeroes the levels, but leaves the tick counter
// alone; a later start counts on from there.
TEST_F(AppModelTest, StopClearsStateAndStartAgainKeepsCounting) {
  startedModel();
  main_.advance(1.0);
  const int64_t ticks = model_->ticks();
  // A lower bound rather than an exact count, so a tick falling right at the end of the second
  // does not matter.
  EXPECT_GE(ticks, 9);
  model_->stop();
  EXPECT_FALSE(model_->receiver().isRunning.get());
  // The history is filled with zeros, not emptied, so its length stays the same while stopped.
  EXPECT_EQ(model_->receiver().levels.get(), std::vector<float>(ReceiverCore::kLevelHistory, 0.0f));
  EXPECT_EQ(model_->receiver().frameServer().port(), 0);
  main_.advance(1.0);
  EXPECT_EQ(model_->ticks(), ticks) << "timer still running after stop";
  model_->start();
  EXPECT_TRUE(model_->receiver().isRunning.get());
  main_.advance(0.3);
  EXPECT_GT(model_->ticks(), ticks);
  // The second start advertises again, giving one advert for each start.
  EXPECT_EQ(advertiser_.adverts.size(), 2u);
}

// The test stops after the device key, so neither side ever accepts and the prompt stays up until
// time runs out.
TEST_F(AppModelTest, PairingExpiresOnTheTick) {
  startedModel();
  NonceClock nonces;
  TcpTestClient peer("127.0.0.1", model_->receiver().frameServer().port());
  device::PairingClient client(Uuid::random(), "Часы", nonces);
  ASSERT_TRUE(peer.send(client.request()));
  auto replies = peer.receive(1);
  ASSERT_EQ(replies.size(), 1u);
  ASSERT_TRUE(peer.send(*client.handleComputerKey(replies[0])));
  // The prompt must be up before the clock moves; otherwise there would be nothing to hide.
  ASSERT_TRUE(waitFor([&] { return !presenter_.shown.empty(); }));
  main_.advance(120.2);
  // The presenter records hiding as an empty entry, so the list holds the prompt first and the
  // empty entry last.
  ASSERT_GE(presenter_.shown.size(), 2u);
  EXPECT_FALSE(presenter_.shown.back()) << "prompt not hidden after the pairing expired";
}

// "Forget" while the keyring refuses: the problem line says the list was not saved (a restart
// would bring the device back) until a later try on the tick gets it into the store.
TEST_F(AppModelTest, ARefusedWriteOfThePairingsIsShownAndTriedAgainOnTheTick) {
  startedModel();
  TcpTestClient peer("127.0.0.1", model_->receiver().frameServer().port());
  NonceClock nonces;
  auto client = pairOverTcp(peer, nonces);
  ASSERT_EQ(model_->receiver().pairedDevices.get().size(), 1u);
  const Uuid id = model_->receiver().pairedDevices.get()[0].id;
  model_->receiver().pairing().waitUntilStored();
  const auto stored = loadPeers(keychain_, ReceiverCore::kPairingAccount);
  ASSERT_TRUE(stored && stored->size() == 1);

  keychain_.setRefusesWrites(true);
  model_->receiver().pairing().forget(id);
  EXPECT_TRUE(waitFor([&] {
    return model_->problems().shown.get() ==
           std::optional<std::string>(AppModel::kPairingStoreProblem);
  }));
  EXPECT_EQ(loadPeers(keychain_, ReceiverCore::kPairingAccount), stored);
  // Tries while it still refuses leave the problem standing.
  main_.advance(6.0);
  EXPECT_EQ(model_->problems().shown.get(),
            std::optional<std::string>(AppModel::kPairingStoreProblem));

  keychain_.setRefusesWrites(false);
  main_.advance(5.1);
  EXPECT_TRUE(waitFor([&] {
    return model_->problems().shown.get() == std::optional<std::string>(AppModel::kNoMicProblem);
  }));
  EXPECT_EQ(loadPeers(keychain_, ReceiverCore::kPairingAccount), std::vector<PairedPeer>{});
}

TEST_F(AppModelTest, PortInUseStopsReceptionAndNamesThePort) {
  // Another program listens on the HTTP port, on loopback only.
  asio::io_context context;
  // Binding to port 0 gets a free port from the system, so the test cannot collide with anything
  // else. The acceptor lives until the end of the test and keeps the port busy.
  asio::ip::tcp::acceptor blocker(
      context, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const uint16_t port = blocker.local_endpoint().port();
  ModelEnvironment env = environment();
  env.httpPort = port;
  env.listenHost = "127.0.0.1";
  defaults_.setBoolean("introDone", true);
  // Built directly, since makeModel would use the environment without the blocked port.
  model_ = std::make_unique<AppModel>(env);
  EXPECT_FALSE(model_->receiver().isRunning.get());
  // Reception is all or nothing: when the HTTP port cannot be opened, the frame listener must not
  // stay open either.
  EXPECT_EQ(model_->receiver().frameServer().port(), 0) << "the TCP listener is left open";
  // This problem is the one shown, although the microphone is missing here too.
  EXPECT_EQ(model_->problems().shown.get(),
            std::optional<std::string>("Порт " + std::to_string(port) +
                                       " занят другой программой — возможно, Quorell уже "
                                       "запущен. Закройте её или задайте другой порт в "
                                       "QUORELL_HTTP_PORT."));
}

TEST(ReceiverCoreStartFailure, OnlyABusyPortIsExplained) {
  const auto inUse = std::make_error_code(std::errc::address_in_use);
  const auto denied = std::make_error_code(std::errc::permission_denied);
  // The same condition in the socket library's own error category. Comparing plain codes would
  // tell it apart from the generic one above, so both forms are tried.
  const auto asioInUse = asio::error_code(asio::error::address_in_use);
  struct Case {
    std::string name;
    Status failure;
    std::string expected;
  };
  const std::string busy =
      "Порт 47800 занят другой программой — возможно, Quorell уже запущен. Закройте её или "
      "задайте другой порт в QUORELL_HTTP_PORT.";
  const std::vector<Case> cases = {
      {"address in use", Status::failure(inUse), busy},
      {"address in use as the socket library reports it", Status::failure(asioInUse), busy},
      {"permission denied keeps its text", Status::failure(denied, "Permission denied"),
       "Permission denied"},
      {"any other text is kept", Status::failure(denied, "Что-то ещё"), "Что-то ещё"},
  };
  for (const auto& c : cases) {
    // Needs no model and no socket: the failure and the port go in, and the failure to show comes
    // out.
    const Status shown = ReceiverCore::httpStartFailure(c.failure, 47800);
    EXPECT_FALSE(shown) << c.name;
    // Only the text may be replaced; callers can still examine the original error code.
    EXPECT_EQ(shown.code(), c.failure.code()) << c.name;
    EXPECT_EQ(shown.message(), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace quorell

namespace quorell {
namespace {

// A hook post to the model's HTTP receiver, answered on a thread of its own while the test
// runs the main queue.
class HookPost {
 public:
  // Sends the request at once and leaves the waiting to the thread. The token line must be either
  // empty or a whole header line ending in CRLF, because it is pasted in directly before
  // Content-Length.
  HookPost(uint16_t port, const std::string& json, const std::string& tokenLine)
      : client_("127.0.0.1", port) {
    const std::string request =
        "POST /claude-hook HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
        tokenLine + "Content-Length: " +
        std::to_string(json.size()) + "\r\n\r\n" + json;
    sent_ = client_.send(request);
    // The thread uses this object's members, so the object has to stay in place until the thread
    // ends. The declared destructor and the thread member rule out both moving and copying.
    reader_ = std::thread([this] {
      response_ = client_.readResponse(std::chrono::seconds(10));
      // Set after the response is stored, so whoever sees done() return true can read the response
      // without a lock.
      done_ = true;
    });
  }
  // Waits for the thread, which still uses the members. The read has a ten-second limit, so the
  // wait is bounded even when no answer comes.
  ~HookPost() { reader_.join(); }
  bool sent() const { return sent_; }
  bool done() const { return done_; }
  // Read it only once done() is true. Nothing means that no response came, whereas an empty string
  // means an answer with an empty body; the tests rely on the difference.
  std::optional<std::string> body() const {
    if (!response_) return std::nullopt;
    return toString(response_->body);
  }

 private:
  TcpTestClient client_;
  bool sent_ = false;
  std::atomic<bool> done_{false};
  std::optional<TcpTestClient::Response> response_;
  std::thread reader_;
};

// Sends the same hook request three times: with no device near, without the token, and with both
// in place. Only the last one waits for the device.
TEST_F(AppModelTest, HookRequestsReachTheDeviceAndItsAnswerGoesBack) {
  // The token file that installing the hooks makes; the model's receiver reads it.
  TempDirectory config;
  // Set before the token is made and the model is built, so both find the same path inside the
  // temporary folder.
  ScopedEnv configHome("XDG_CONFIG_HOME", config.path().string());
  ASSERT_EQ(HookToken::ensure(HookToken::path()), std::nullopt);
  std::ifstream tokenFile(HookToken::path());
  std::string tokenLine;
  // The line is used as a complete request header. Reading it drops the line feed, so the CRLF
  // that HTTP needs is added after it.
  std::getline(tokenFile, tokenLine);
  tokenLine += "\r\n";
  startedModel();
  NonceClock nonces;
  TcpTestClient peer("127.0.0.1", model_->receiver().frameServer().port());
  auto client = pairOverTcp(peer, nonces);
  const uint16_t http = model_->receiver().httpReceiver().port();
  const std::string request =
      R"({"hook_event_name":"PermissionRequest","tool_name":"Bash","tool_input":{"command":"make check"}})";

  // Nothing has pinged: no device is near, so the agent gets its empty answer at once.
  {
    HookPost early(http, request, tokenLine);
    ASSERT_TRUE(early.sent());
    ASSERT_TRUE(waitFor([&] { return early.done(); }));
    // The body is empty but present: the request was answered, not dropped or timed out.
    EXPECT_EQ(early.body(), std::optional<std::string>(""));
  }

  // Sends one ping and returns the opened replies. It has two uses here: it makes the device count
  // as near, and it collects whatever is waiting for the device.
  auto ping = [&] {
    EXPECT_TRUE(peer.send(sealed(*client, FrameType::ping, device::pingPayload(RouteCode::tcp))));
    std::vector<Frame> inner;
    for (const Frame& reply : peer.receive(1)) {
      auto opened = client->channel()->open(reply, 1, clock_.now());
      if (opened) inner.push_back(*opened);
    }
    return inner;
  };
  ASSERT_EQ(ping().size(), 1u);
  // From here on a device is near, so in the next block only the missing token can explain an
  // immediate answer.
  ASSERT_TRUE(model_->receiver().router().reportedLink());

  // Without the token the request is answered at once and never reaches the device.
  {
    HookPost stranger(http, request, "");
    ASSERT_TRUE(stranger.sent());
    ASSERT_TRUE(waitFor([&] { return stranger.done(); }));
    EXPECT_EQ(stranger.body(), std::optional<std::string>(""));
    EXPECT_TRUE(model_->receiver().router().agent().empty());
  }
  // Declared in the test's own scope because the request has to stay open while the device is
  // asked and replies.
  HookPost waiting(http, request, tokenLine);
  ASSERT_TRUE(waiting.sent());
  // The request arrives on a transport thread, so the test waits until it shows up in the router's
  // list.
  ASSERT_TRUE(waitFor([&] { return !model_->receiver().router().agent().empty(); }));
  const AgentEvent event = model_->receiver().router().agent().front();
  EXPECT_EQ(event.kind, AgentEvent::Kind::permission);
  EXPECT_NE(event.text.find("make check"), std::string::npos) << event.text;
  // No answer may go back yet: the agent is kept waiting until the device decides.
  EXPECT_FALSE(waiting.done());

  // The device hears of the request with its next ping, and answers it.
  auto inner = ping();
  ASSERT_EQ(inner.size(), 1u);
  // The ping's single reply is now the agent frame.
  ASSERT_EQ(inner[0].type, FrameType::agent);
  // The event's id ties the reply to the waiting request, and true becomes the "allow" behaviour
  // in the response body.
  ASSERT_TRUE(
      peer.send(sealed(*client, FrameType::agentReply,
                       device::agentReplyPayload(AgentReply{event.id, true, std::nullopt}))));
  ASSERT_TRUE(waitFor([&] { return waiting.done(); }));
  ASSERT_TRUE(waiting.body());
  EXPECT_NE(waiting.body()->find(R"("behavior":"allow")"), std::string::npos) << *waiting.body();
}

TEST_F(AppModelTest, SwitchingTheHooksShowsTheOutcome) {
  const char* savedHome = std::getenv("HOME");
  // The process number keeps test runs in parallel from sharing a folder.
  const std::string home =
      ::testing::TempDir() + "quorell-model-home-" + std::to_string(::getpid());
  std::filesystem::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);
  // Both variables must point into the temporary home before the model is built, so that neither
  // the hooks nor the token touch the real user's files.
  ScopedEnv configHome("XDG_CONFIG_HOME", home + "/.config");
  startedModel();
  EXPECT_FALSE(model_->settings().claudeHooksInstalled.get());
  model_->settings().setClaudeHooks(true);
  EXPECT_TRUE(model_->settings().claudeHooksInstalled.get());
  // Problems are kept by source, so the hooks' entry can be checked apart from the one on display.
  EXPECT_FALSE(model_->problems().of(ProblemSource::agentHooks));
  // The hooks say nothing about the microphone: its problem still stands.
  EXPECT_EQ(model_->problems().shown.get(), std::optional<std::string>(AppModel::kNoMicProblem));
  EXPECT_TRUE(std::filesystem::exists(home + "/.claude/settings.json"));

  // A settings file that is not an object: nothing is written and the problem is shown.
  { std::ofstream(home + "/.claude/settings.json", std::ios::trunc) << "[1, 2]"; }
  // The switch is already on, but asking again still goes to the file, and the failure turns the
  // shown state off.
  model_->settings().setClaudeHooks(true);
  EXPECT_FALSE(model_->settings().claudeHooksInstalled.get());
  ASSERT_TRUE(model_->problems().shown.get());
  // The hooks' problem is displayed ahead of the microphone's, which is still stored and returns
  // once the hooks' problem is cleared.
  EXPECT_NE(model_->problems().shown.get()->find("settings.json"), std::string::npos);
  {
    std::ifstream kept(home + "/.claude/settings.json");
    // The unusable file must keep its exact contents, since it belongs to the user.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "[1, 2]");
  }

  // Installing them again once the file is mended clears the hooks' problem only.
  { std::ofstream(home + "/.claude/settings.json", std::ios::trunc) << "{}"; }
  model_->settings().setClaudeHooks(true);
  EXPECT_TRUE(model_->settings().claudeHooksInstalled.get());
  EXPECT_EQ(model_->problems().shown.get(), std::optional<std::string>(AppModel::kNoMicProblem));

  // The environment belongs to the whole process, so later tests would otherwise look for a folder
  // that is about to be deleted.
  if (savedHome) ::setenv("HOME", savedHome, 1);
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace quorell

namespace quorell {
namespace {

// Follows a command from a sealed frame to posted input events, first as a Return key press and
// then as scrolling.
TEST_F(AppModelTest, RemoteCommandsFromTheDeviceBecomeKeyPresses) {
  startedModel();
  NonceClock nonces;
  TcpTestClient peer("127.0.0.1", model_->receiver().frameServer().port());
  auto client = pairOverTcp(peer, nonces);

  ASSERT_TRUE(
      peer.send(sealed(*client, FrameType::command, device::commandPayload(RemoteCommand::send))));
  ASSERT_EQ(peer.receive(1).size(), 1u);
  // The acknowledgement only says that the frame was received; the key press happens on the main
  // queue, which has to be run first.
  ASSERT_TRUE(waitFor([&] { return model_->keys().lastCommand.get().has_value(); }));
  // Gives events posted with a delay, such as the key release, virtual time to go out.
  main_.advance(1.0);
  std::vector<std::string> posted;
  for (const auto& event : poster_.events) posted.push_back(fake::describe(event));
  // At least two, because only the first press and release matter here.
  ASSERT_GE(posted.size(), 2u);
  EXPECT_EQ(poster_.events[0].kind, fake::PostedEvent::Kind::keyDown);
  EXPECT_EQ(poster_.events[0].keyCode, KeyPresser::kReturn);
  EXPECT_EQ(poster_.events[1].kind, fake::PostedEvent::Kind::keyUp);
  EXPECT_EQ(poster_.events[1].keyCode, KeyPresser::kReturn);

  // The crown scrolls by the pixels the device sends.
  poster_.events.clear();
  ASSERT_TRUE(peer.send(
      sealed(*client, FrameType::command, device::commandPayload(RemoteCommand::down, 44))));
  ASSERT_EQ(peer.receive(1).size(), 1u);
  // The last command still holds the earlier send, so the test waits for this particular value and
  // not just for any.
  ASSERT_TRUE(waitFor([&] { return model_->keys().lastCommand.get() == RemoteCommand::down; }));
  main_.advance(1.0);
  int32_t scrolled = 0;
  // The scroll may be split over several events, so their sum is compared. The sign is dropped:
  // the test checks the distance, not the direction.
  for (int32_t pixels : poster_.scrolls()) scrolled += pixels;
  EXPECT_EQ(std::abs(scrolled), 44);
}

// A change in the profile store reaches the router at once, with no tick and no main-queue run in
// between.
TEST_F(AppModelTest, TheDeviceSeesTheProfileListAndItsChanges) {
  startedModel();
  auto& store = model_->keys().profileStore();
  EXPECT_EQ(model_->receiver().router().profiles(), store.profileList());
  const uint8_t before = model_->receiver().router().profiles().version;
  store.addProfile();
  EXPECT_EQ(model_->receiver().router().profiles(), store.profileList());
  // The version is a single byte that can wrap round, so it is compared for being different and
  // not for being greater.
  EXPECT_NE(model_->receiver().router().profiles().version, before);
  EXPECT_EQ(model_->receiver().router().profiles().names.size(), store.profiles().size());
}

// The onboarding is skipped only when both conditions hold, a paired device and a shortcut of the
// user's own. The first restart has only the pairing, the second has both.
TEST_F(AppModelTest, APairedUserWithAShortcutSkipsTheOnboarding) {
  startedModel();
  NonceClock nonces;
  {
    TcpTestClient peer("127.0.0.1", model_->receiver().frameServer().port());
    pairOverTcp(peer, nonces);
  }
  // Ends the model before the flag is removed, so the next one starts from the stored pairing and
  // a store without the flag.
  model_.reset();

  // Without a shortcut of their own the onboarding still waits.
  defaults_.remove("introDone");
  makeModel();
  EXPECT_FALSE(model_->settings().introDone.get());
  // Nothing is written in this case, so the question is asked afresh at the next start.
  EXPECT_FALSE(defaults_.has("introDone"));

  auto profiles = model_->keys().profileStore().profiles();
  // There are profiles even before the user adds one, yet they did not count as a shortcut of
  // their own above.
  ASSERT_FALSE(profiles.empty());
  DictationProfile mine;
  mine.id = Uuid::random();
  mine.name = "Мой редактор";
  mine.shortcut = Shortcut{49, 0, "Space", std::nullopt};
  profiles.push_back(mine);
  model_->keys().profileStore().setProfiles(profiles);
  model_.reset();
  // The decision is made while the model is built, so saving the profile is not enough and another
  // restart is needed.
  makeModel();
  EXPECT_TRUE(model_->settings().introDone.get());
  // The result is also stored, not just held in memory.
  EXPECT_EQ(defaults_.boolean("introDone"), true);
}

// The setting is read from the login item when the model is built. No changes may be counted,
// since reading the status must not register or remove anything.
TEST_F(AppModelTest, OpensAtLoginStartsFromTheLoginItemsStatus) {
  for (bool enabled : {false, true}) {
    loginItem_.enabled = enabled;
    makeModel();
    EXPECT_EQ(model_->settings().opensAtLogin.get(), enabled);
    EXPECT_EQ(loginItem_.changes, 0);
  }
}

// Each request is compared with the login item's real status, not with the value the model shows,
// and the item is changed only when the two differ.
TEST_F(AppModelTest, SettingOpensAtLoginChangesTheLoginItemOnlyWhenItDiffers) {
  makeModel();
  model_->settings().setOpensAtLogin(true);
  EXPECT_TRUE(loginItem_.enabled);
  EXPECT_EQ(loginItem_.changes, 1);
  // Already registered (say, turned on again from another window): nothing to do.
  model_->settings().setOpensAtLogin(true);
  EXPECT_EQ(loginItem_.changes, 1);
  model_->settings().setOpensAtLogin(false);
  EXPECT_FALSE(loginItem_.enabled);
  EXPECT_EQ(loginItem_.changes, 2);
  // Switched off outside the program meanwhile; the model only follows the real status.
  model_->settings().opensAtLogin.set(true);
  model_->settings().setOpensAtLogin(false);
  // The item was already off, so switching off leaves the count at two and raises no problem.
  EXPECT_EQ(loginItem_.changes, 2);
  EXPECT_EQ(model_->problems().shown.get(), std::nullopt);
}

// After a failure the shown choice and the real status differ: the choice keeps what the user
// asked for, and the problem line says why it did not take effect.
TEST_F(AppModelTest, AFailedLoginItemChangeIsAProblemAndTheChoiceStays) {
  makeModel();
  loginItem_.failure = "/home/u/.config/autostart: Permission denied";
  model_->settings().setOpensAtLogin(true);
  EXPECT_TRUE(model_->settings().opensAtLogin.get());
  EXPECT_FALSE(loginItem_.enabled);
  EXPECT_EQ(model_->problems().shown.get(),
            "Не удалось изменить автозапуск: /home/u/.config/autostart: Permission denied");

  loginItem_.failure.reset();
  // Prepares the opposite direction: the item is on, and switching it off is what fails.
  loginItem_.enabled = true;
  loginItem_.failure = "busy";
  model_->settings().setOpensAtLogin(false);
  EXPECT_FALSE(model_->settings().opensAtLogin.get());
  EXPECT_TRUE(loginItem_.enabled);
  // The new failure takes the place of the earlier text.
  EXPECT_EQ(model_->problems().shown.get(), "Не удалось изменить автозапуск: busy");
}

// Uses the real autostart entry in place of the double, to check that an actual file system error
// reaches the user with its path.
TEST_F(AppModelTest, TheAutostartEntrysFailureReachesTheProblemLine) {
  TempDirectory temp;
  std::ofstream(temp.path() / "config") << "";  // where the folder should go is a file
  // The path runs through "config", which is a plain file, so the folder cannot be made and the
  // system reports ENOTDIR.
  AutostartEntry entry(temp.path() / "config" / "autostart", "/usr/bin/quorell");
  ModelEnvironment env = environment();
  env.loginItem = &entry;
  model_ = std::make_unique<AppModel>(env);
  EXPECT_FALSE(model_->settings().opensAtLogin.get());
  model_->settings().setOpensAtLogin(true);
  EXPECT_TRUE(model_->settings().opensAtLogin.get());
  // The text is the model's prefix, then the folder's path, then the system's description. It is
  // built with strerror so that it matches the wording of the platform the test runs on.
  EXPECT_EQ(model_->problems().shown.get(), "Не удалось изменить автозапуск: " +
                                       (temp.path() / "config" / "autostart").string() +
                                       ": " + std::strerror(ENOTDIR));
}

}  // namespace
}  // namespace quorell
