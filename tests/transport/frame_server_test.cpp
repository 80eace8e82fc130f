// The TCP frame server over real sockets on 127.0.0.1, with paired devices as peers and a
// recording advertiser.
#include "transport/frame_server.hpp"

#include <gtest/gtest.h>

#include <asio/error.hpp>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <regex>
#include <thread>

#include "device/device_frames.hpp"
#include "device/pairing_client.hpp"
#include "support/paired_computer.hpp"
#include "support/tcp_test_client.hpp"
#include "support/unread_pipeline.hpp"

namespace quorell {
namespace {

using testing::eventually;
using testing::PairedComputer;
using testing::RouterDevice;
using testing::TcpTestClient;

class RecordingAdvertiser final : public ServiceAdvertiser {
 public:
  struct Call {
    std::string what;  // "advertise" or "withdraw"
    std::string type;
    uint16_t port = 0;
    TxtRecord txt;
    bool operator==(const Call&) const = default;
  };
  void advertise(const std::string& type, uint16_t port, const TxtRecord& txt) override {
    std::lock_guard guard(lock_);
    calls_.push_back({"advertise", type, port, txt});
  }
  void withdraw() override {
    std::lock_guard guard(lock_);
    calls_.push_back({"withdraw", "", 0, {}});
  }
  std::vector<Call> calls() const {
    std::lock_guard guard(lock_);
    return calls_;
  }

 private:
  mutable std::mutex lock_;
  std::vector<Call> calls_;
};

class FrameServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server = std::make_unique<FrameServer>(computer.router, &advertiser, [this] { return txt; });
    ASSERT_EQ(server->start("127.0.0.1"), Status::success());
    ASSERT_NE(server->port(), 0);
  }

  TcpTestClient connect() { return TcpTestClient("127.0.0.1", server->port()); }

  // The ping's sealed reply on `lane`, opened; nullopt when nothing that opens comes back.
  std::optional<Frame> readOpened(TcpTestClient& client, RouterDevice& device, uint8_t lane) {
    auto frame = client.readFrame();
    if (!frame) return std::nullopt;
    return computer.open(device, *frame, lane);
  }

  Bytes ping(RouterDevice& device, LinkKind lane, RouteCode route = RouteCode::tcp) {
    return computer.sealedBytes(device, FrameType::ping, device::pingPayload(route), laneByte(lane));
  }

  PairedComputer computer;
  RecordingAdvertiser advertiser;
  TxtRecord txt{{"direct", "192.168.1.20:47800"}, {"name", "Тестовый Mac"}};
  std::unique_ptr<FrameServer> server;
};

TEST_F(FrameServerTest, AdvertisesTheServiceWithTheTxtOfTheMomentOnStart) {
  EXPECT_EQ(advertiser.calls(), (std::vector<RecordingAdvertiser::Call>{
                                    {"advertise", "_quorell._tcp", server->port(), txt}}));
}

TEST_F(FrameServerTest, PhoneHelloMakesTheLinkPhone) {
  auto device = computer.paired(LinkKind::tcp);
  auto client = connect();
  // Without hello the connection is tcp: a ping sealed for lane 4 does not open, lane 1 does.
  Bytes bytes = ping(*device, LinkKind::phone);
  append(bytes, ping(*device, LinkKind::tcp));
  ASSERT_TRUE(client.send(bytes));
  auto ack = readOpened(client, *device, laneByte(LinkKind::tcp));
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->type, FrameType::ack);
  // After hello "phone" the same connection is phone: lane 4 opens and is answered on lane 4.
  bytes = encoded(device::helloFrame("phone"));
  append(bytes, ping(*device, LinkKind::tcp));  // now refused
  append(bytes, ping(*device, LinkKind::phone, RouteCode::phone));
  ASSERT_TRUE(client.send(bytes));
  ack = readOpened(client, *device, laneByte(LinkKind::phone));
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->type, FrameType::ack);
  EXPECT_EQ(computer.router.reportedLink(), LinkKind::phone);
}

TEST_F(FrameServerTest, AnyOtherHelloSwitchesBackToTcp) {
  auto device = computer.paired(LinkKind::tcp);
  for (const std::string other : {"watch", "", "phone ", "Phone"}) {
    auto client = connect();
    Bytes bytes = encoded(device::helloFrame("phone"));
    append(bytes, encoded(device::helloFrame(other)));
    append(bytes, ping(*device, LinkKind::phone));  // refused on tcp
    append(bytes, ping(*device, LinkKind::tcp));
    ASSERT_TRUE(client.send(bytes));
    auto ack = readOpened(client, *device, laneByte(LinkKind::tcp));
    ASSERT_TRUE(ack) << "hello '" << other << "'";
    EXPECT_EQ(ack->type, FrameType::ack);
  }
}

// Without a host the server listens on every address, IPv6 as well as IPv4, as the service is
// advertised on both.
TEST_F(FrameServerTest, WithoutAHostDevicesReachItOverIPv4AndIPv6) {
  ASSERT_EQ(server->start(), Status::success());
  auto device = computer.paired(LinkKind::tcp);
  for (const std::string host : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(host);
    TcpTestClient client(host, server->port());
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send(ping(*device, LinkKind::tcp)));
    const auto reply = readOpened(client, *device, laneByte(LinkKind::tcp));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->type, FrameType::ack);
  }
}

TEST_F(FrameServerTest, TwoFramesInOneWriteAreAnsweredInOrder) {
  auto device = computer.paired(LinkKind::tcp);
  computer.router.setProfiles(ProfileList{3, 0, {"Код", "Почта"}});
  const uint8_t lane = laneByte(LinkKind::tcp);
  auto client = connect();
  Bytes bytes = computer.sealedBytes(*device, FrameType::command,
                                device::commandPayload(RemoteCommand::listProfiles), lane);
  append(bytes, ping(*device, LinkKind::tcp));
  ASSERT_TRUE(client.send(bytes));
  std::vector<FrameType> types;
  for (int i = 0; i < 3; ++i) {
    auto frame = readOpened(client, *device, lane);
    ASSERT_TRUE(frame);
    types.push_back(frame->type);
  }
  EXPECT_EQ(types, (std::vector<FrameType>{FrameType::profiles, FrameType::ack, FrameType::ack}));
}

// A peer that pipelines frames and never takes the replies is no longer read from while they
// wait, instead of being dropped once megabytes have piled up, and gets every reply once it
// reads.
TEST_F(FrameServerTest, APeerNotReadingItsRepliesIsHeldBackAndLaterGetsEveryReply) {
  NonceClock nonces;
  device::PairingClient pairing(Uuid::random(), "Часы", nonces);
  const Bytes request = encoded(pairing.request());
  // A repeated request is answered with the same key each time.
  auto first = connect();
  ASSERT_TRUE(first.send(request));
  auto reply = first.readFrame();
  ASSERT_TRUE(reply);
  const size_t replySize = encoded(*reply).size();
  constexpr size_t kRequests = 200000;
  const auto peer =
      testing::pipelineWithoutReading(server->port(), request, kRequests, kRequests * replySize);
  EXPECT_TRUE(peer.stalled);
  EXPECT_FALSE(peer.closed);
  EXPECT_EQ(peer.answered, kRequests * replySize);
}

TEST_F(FrameServerTest, AFrameSplitOverTwoWritesIsHandledAfterTheSecond) {
  auto device = computer.paired(LinkKind::tcp);
  auto client = connect();
  const Bytes bytes = ping(*device, LinkKind::tcp);
  ASSERT_TRUE(client.send(ByteView(bytes).first(3)));
  ASSERT_TRUE(eventually([&] { return server->connectionCount() == 1; }));
  ASSERT_TRUE(client.send(ByteView(bytes).subspan(3)));
  auto ack = readOpened(client, *device, laneByte(LinkKind::tcp));
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->type, FrameType::ack);
}

TEST_F(FrameServerTest, PeerCloseRemovesTheConnection) {
  auto first = connect();
  auto second = connect();
  ASSERT_TRUE(eventually([&] { return server->connectionCount() == 2; }));
  first.close();
  EXPECT_TRUE(eventually([&] { return server->connectionCount() == 1; }));
  second.close();
  EXPECT_TRUE(eventually([&] { return server->connectionCount() == 0; }));
}

TEST_F(FrameServerTest, StopClosesConnectionsAndWithdrawsAndStartAcceptsAndAdvertisesAgain) {
  auto device = computer.paired(LinkKind::tcp);
  auto client = connect();
  ASSERT_TRUE(eventually([&] { return server->connectionCount() == 1; }));
  const uint16_t firstPort = server->port();
  server->stop();
  EXPECT_EQ(server->connectionCount(), 0u);
  EXPECT_EQ(server->port(), 0u);
  EXPECT_TRUE(client.closedByPeer());

  txt = {{"name", "Mac"}};  // no address found this time
  ASSERT_EQ(server->start("127.0.0.1"), Status::success());
  auto again = connect();
  ASSERT_TRUE(again.send(ping(*device, LinkKind::tcp)));
  auto ack = readOpened(again, *device, laneByte(LinkKind::tcp));
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->type, FrameType::ack);
  using Call = RecordingAdvertiser::Call;
  EXPECT_EQ(advertiser.calls(),
            (std::vector<Call>{{"advertise",
                                "_quorell._tcp",
                                firstPort,
                                {{"direct", "192.168.1.20:47800"}, {"name", "Тестовый Mac"}}},
                               {"withdraw", "", 0, {}},
                               {"advertise", "_quorell._tcp", server->port(), {{"name", "Mac"}}}}));
}

TEST_F(FrameServerTest, StartWhileRunningRestarts) {
  auto client = connect();
  ASSERT_TRUE(eventually([&] { return server->connectionCount() == 1; }));
  ASSERT_EQ(server->start("127.0.0.1"), Status::success());
  EXPECT_TRUE(client.closedByPeer());
  EXPECT_EQ(advertiser.calls().size(), 3u);  // advertise, withdraw, advertise
  auto again = connect();
  EXPECT_TRUE(again.connected());
  EXPECT_TRUE(eventually([&] { return server->connectionCount() == 1; }));
}

TEST_F(FrameServerTest, StartFailsWithTheSystemError) {
  FrameServer other(computer.router, &advertiser, [] { return TxtRecord{}; });
  const Status status = other.start("203.0.113.1");  // not an address of this machine
  EXPECT_EQ(status.code(), asio::error_code(EADDRNOTAVAIL, asio::system_category()));
  EXPECT_EQ(status.message(), status.code().message());
  EXPECT_EQ(other.port(), 0u);
  EXPECT_EQ(advertiser.calls().size(), 1u);  // only the fixture's server advertised
}

// A pairing cannot go on once the connection it started on is gone: its prompt goes with it,
// whether the peer hangs up or the server stops.
class FrameServerPairingTest : public FrameServerTest {
 protected:
  // Starts a pairing on `client` and waits until the user is asked.
  void pairUntilPrompted(TcpTestClient& client) {
    ASSERT_TRUE(client.send(pairing.request()));
    auto computerKey = client.readFrame();
    ASSERT_TRUE(computerKey);
    auto deviceKey = pairing.handleComputerKey(*computerKey);
    ASSERT_TRUE(deviceKey);
    ASSERT_TRUE(client.send(*deviceKey));
    ASSERT_TRUE(eventually([&] { return computer.host.prompt().has_value(); }));
  }

  NonceClock nonces;
  device::PairingClient pairing{Uuid::random(), "Часы", nonces};
};

TEST_F(FrameServerPairingTest, APeerHangingUpEndsItsPairing) {
  auto client = connect();
  ASSERT_NO_FATAL_FAILURE(pairUntilPrompted(client));
  client.close();
  EXPECT_TRUE(eventually([&] { return !computer.host.prompt().has_value(); }));
}

TEST_F(FrameServerPairingTest, StoppingEndsThePairingsOfItsConnections) {
  auto client = connect();
  ASSERT_NO_FATAL_FAILURE(pairUntilPrompted(client));
  server->stop();
  EXPECT_FALSE(computer.host.prompt().has_value());
}

TEST_F(FrameServerTest, GarbageOnOneConnectionDoesNotStopTheOthers) {
  auto device = computer.paired(LinkKind::tcp);
  auto garbage = connect();
  // Unknown type codes, then a length beyond the cap, then a huge flood of junk.
  Bytes junk = toBytes(std::string("\x00\x00\x00\x00\x01z\x0c\x00\x00\x00\x00", 11));
  append(junk, toBytes(std::string("\x07\xff\xff\xff\xff", 5)));
  append(junk, Bytes(300000, 0xAB));
  ASSERT_TRUE(garbage.send(junk));
  // A plain (unsealed) ping is ignored too.
  ASSERT_TRUE(garbage.send(encoded(Frame{FrameType::ping, {1}})));
  auto good = connect();
  ASSERT_TRUE(good.send(ping(*device, LinkKind::tcp)));
  auto ack = readOpened(good, *device, laneByte(LinkKind::tcp));
  ASSERT_TRUE(ack);
  // The garbage connection itself stays open.
  EXPECT_EQ(server->connectionCount(), 2u);
}

TEST_F(FrameServerTest, AcceptedConnectionsKeepAliveAfterTwoIdleSeconds) {
  auto client = connect();
  ASSERT_TRUE(eventually([&] { return server->connectionCount() == 1; }));
  // The server's end of the connection shows its keep-alive timer, set to 2 s.
  const std::string command =
      "ss -tnoH state established '( sport = :" + std::to_string(server->port()) + " )' 2>&1";
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char chunk[1024];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
    pclose(pipe);
  }
  // At most two seconds to the first probe (the system default would be two hours). ss shows
  // the time left as "1.5sec", "2sec" or "998ms", and sometimes seconds with a "ms" unit.
  std::smatch timer;
  ASSERT_TRUE(std::regex_search(out, timer, std::regex(R"(timer:\(keepalive,([0-9.]+)(ms|sec),)")))
      << out;
  const double left = std::stod(timer[1].str());
  EXPECT_TRUE(timer[2] == "ms" || left <= 2.0) << out;
}

TEST_F(FrameServerTest, ManyDevicesAtOnce) {
  constexpr int kDevices = 4;
  constexpr int kRounds = 50;
  std::vector<std::unique_ptr<RouterDevice>> devices;
  for (int i = 0; i < kDevices; ++i) devices.push_back(computer.paired(LinkKind::tcp));
  std::atomic<int> acks{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kDevices; ++i) {
    threads.emplace_back([&, i] {
      TcpTestClient client("127.0.0.1", server->port());
      const LinkKind link = i % 2 ? LinkKind::phone : LinkKind::tcp;
      if (link == LinkKind::phone) client.send(encoded(device::helloFrame("phone")));
      for (int round = 0; round < kRounds; ++round) {
        client.send(ping(*devices[i], link));
        auto frame = client.readFrame();
        if (!frame) continue;
        auto ack = computer.open(*devices[i], *frame, laneByte(link));
        if (ack && ack->type == FrameType::ack) ++acks;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(acks.load(), kDevices * kRounds);
}

// Peers that have delivered no accepted frame are bounded; known ones never pay for them.
class FrameServerStrangersTest : public FrameServerTest {
 protected:
  void SetUp() override {}
  void startWith(StrangerLimits limits) {
    server = std::make_unique<FrameServer>(
        computer.router, nullptr, [] { return TxtRecord{}; }, limits);
    ASSERT_EQ(server->start("127.0.0.1"), Status::success());
  }
  bool acked(TcpTestClient& client, RouterDevice& device) {
    if (!client.send(ping(device, LinkKind::tcp))) return false;
    auto ack = readOpened(client, device, laneByte(LinkKind::tcp));
    return ack && ack->type == FrameType::ack;
  }
};

TEST_F(FrameServerStrangersTest, BeyondTheCapTheOldestStrangerIsClosedNeverAKnownDevice) {
  startWith({3, 3600});
  auto device = computer.paired(LinkKind::tcp);
  auto known = connect();
  ASSERT_TRUE(acked(known, *device));

  std::vector<std::unique_ptr<TcpTestClient>> strangers;
  for (int i = 0; i < 3; ++i)
    strangers.push_back(std::make_unique<TcpTestClient>("127.0.0.1", server->port()));
  // A stranger that sent bytes but no accepted frame is still a stranger.
  ASSERT_TRUE(strangers[0]->send(encoded(Frame{FrameType::ping, {1}})));
  ASSERT_TRUE(eventually([&] { return server->connectionCount() == 4; }));
  strangers.push_back(std::make_unique<TcpTestClient>("127.0.0.1", server->port()));
  EXPECT_TRUE(strangers[0]->closedByPeer());
  // A flood many times the cap leaves the device's connection working.
  for (int i = 0; i < 40; ++i)
    strangers.push_back(std::make_unique<TcpTestClient>("127.0.0.1", server->port()));
  EXPECT_TRUE(strangers[1]->closedByPeer());
  EXPECT_TRUE(acked(known, *device));
  EXPECT_TRUE(eventually([&] { return server->connectionCount() == 4; }));
}

TEST_F(FrameServerStrangersTest, AStrangerIsClosedAtTheIdleLimitAKnownDeviceStays) {
  startWith({16, 2.0});
  auto device = computer.paired(LinkKind::tcp);
  auto known = connect();
  ASSERT_TRUE(acked(known, *device));
  auto stranger = connect();
  ASSERT_TRUE(stranger.send(Bytes{2, 0}));  // half a header, then silence
  EXPECT_TRUE(stranger.closedByPeer());
  // The device connected first, so its idle limit ran out before the stranger's did.
  EXPECT_TRUE(acked(known, *device));
  EXPECT_EQ(server->connectionCount(), 1u);
}

TEST_F(FrameServerStrangersTest, ADeviceMidPairingIsKnownWhileTheUserReadsTheCode) {
  startWith({2, 3600});
  NonceClock nonces;
  device::PairingClient pairing(Uuid::random(), "Часы", nonces);
  auto client = connect();
  ASSERT_TRUE(client.send(pairing.request()));
  auto computerKey = client.readFrame();
  ASSERT_TRUE(computerKey);
  EXPECT_EQ(computerKey->type, FrameType::pair);

  std::vector<std::unique_ptr<TcpTestClient>> strangers;
  for (int i = 0; i < 10; ++i)
    strangers.push_back(std::make_unique<TcpTestClient>("127.0.0.1", server->port()));
  EXPECT_TRUE(strangers[0]->closedByPeer());
  // The same request on the same connection is answered again: it is still open.
  ASSERT_TRUE(client.send(pairing.request()));
  auto again = client.readFrame();
  ASSERT_TRUE(again);
  EXPECT_EQ(again, computerKey);
}

TEST_F(FrameServerStrangersTest, RepeatedPairingRequestsEarnOnePlaceNotOneEach) {
  startWith({2, 3600});
  NonceClock nonces;
  device::PairingClient pairing(Uuid::random(), "Часы", nonces);
  const Bytes request = encoded(pairing.request());
  // Anyone on the network can repeat a pairing request on as many connections as they like,
  // and each one is answered.
  std::vector<std::unique_ptr<TcpTestClient>> repeaters;
  for (int i = 0; i < 12; ++i) {
    repeaters.push_back(std::make_unique<TcpTestClient>("127.0.0.1", server->port()));
    ASSERT_TRUE(repeaters.back()->send(request));
    auto answer = repeaters.back()->readFrame();
    ASSERT_TRUE(answer) << i;
    EXPECT_EQ(answer->type, FrameType::pair);
  }
  // Only the connection that started the pairing is kept past the limits, beside at most two
  // strangers.
  EXPECT_TRUE(eventually([&] { return server->connectionCount() <= 3; }))
      << server->connectionCount() << " connections open";
  for (int i = 1; i < 10; ++i) EXPECT_TRUE(repeaters[i]->closedByPeer()) << i;
  for (const size_t open : {size_t{0}, repeaters.size() - 1}) {
    ASSERT_TRUE(repeaters[open]->send(request));
    EXPECT_TRUE(repeaters[open]->readFrame()) << open;
  }
}

// Frames that prove nothing about their sender earn no exemption, however many connections
// carry them: a sealed status on a pairing the user has not accepted (anyone can start one) is
// a pairing message like the plain ones, and a forgotten device is only told so.
TEST_F(FrameServerStrangersTest, UnconfirmedPairingsAndForgottenDevicesPinNoConnections) {
  startWith({2, 3600});
  // A device the user forgot is answered "forgotten" on every connection, and held on none.
  auto device = computer.paired(LinkKind::tcp);
  computer.host.forget(device->id());
  std::vector<std::unique_ptr<TcpTestClient>> forgotten;
  for (int i = 0; i < 12; ++i) {
    forgotten.push_back(std::make_unique<TcpTestClient>("127.0.0.1", server->port()));
    ASSERT_TRUE(forgotten.back()->send(ping(*device, LinkKind::tcp)));
    ASSERT_TRUE(forgotten.back()->readFrame()) << i << ": told it is forgotten";
  }
  EXPECT_TRUE(eventually([&] { return server->connectionCount() <= 3; }))
      << server->connectionCount() << " connections open";
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(forgotten[i]->closedByPeer()) << i;

  NonceClock nonces;
  device::PairingClient pairing(Uuid::random(), "Часы", nonces);
  const uint8_t lane = laneByte(LinkKind::tcp);
  // The pairing's own connection stays open (its end would end the pairing).
  auto first = connect();
  ASSERT_TRUE(first.send(pairing.request()));
  auto computerKey = first.readFrame();
  ASSERT_TRUE(computerKey);
  auto deviceKey = pairing.handleComputerKey(*computerKey);
  ASSERT_TRUE(deviceKey);
  ASSERT_TRUE(first.send(*deviceKey));
  std::vector<std::unique_ptr<TcpTestClient>> pinned;
  for (int i = 0; i < 12; ++i) {
    pinned.push_back(std::make_unique<TcpTestClient>("127.0.0.1", server->port()));
    ASSERT_TRUE(pinned.back()->send(pairing.status(PairStatus::accepted, lane, computer.clock.now())));
    ASSERT_TRUE(pinned.back()->readFrame()) << i << ": the status is answered";
  }
  EXPECT_TRUE(eventually([&] { return server->connectionCount() <= 3; }))
      << server->connectionCount() << " connections open";
}

}  // namespace
}  // namespace quorell
