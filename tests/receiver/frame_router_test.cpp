// The router with a real pairing host, real channels and the device library as the peer.
#include "receiver/frame_router.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "device/device_frames.hpp"
#include "device/ima_adpcm_encoder.hpp"
#include "link/ima_adpcm.hpp"
#include "platform/base/crypto.hpp"
#include "platform/doubles/manual_main_queue.hpp"
#include "platform/doubles/memory_keychain.hpp"
#include "platform/doubles/memory_user_defaults.hpp"
#include "support/router_device.hpp"
#include "support/test_values.hpp"

namespace quorell {
namespace {

using testing::RouterDevice;

struct Mac {
  ManualClock clock;
  // Replies take their nonces from this virtual time alone, whatever other tests ran before.
  NonceClock nonces{{9, 9, 9, 9}};
  ManualMainQueue main{clock};
  MemoryKeychain keychain;
  MemoryUserDefaults defaults;
  RingBuffer ring{clock, 16000, 2.0, 0.2, 1.5};
  std::unique_ptr<PairingHost> host;
  std::unique_ptr<FrameRouter> router;
  std::vector<std::optional<PairingHost::Prompt>> prompts;
  int devicesChanged = 0;
  std::vector<std::pair<RemoteCommand, std::optional<uint8_t>>> commands;
  std::vector<AgentReply> agentReplies;

  Mac() { start(); }

  // (Re)starts the Mac side on the same stores, as a program restart would.
  void start() {
    router.reset();
    // The previous run ends first: its last lists are stored before the next one reads them.
    host.reset();
    host = std::make_unique<PairingHost>("macDevices", "Test Mac", std::vector<PairedPeer>{},
                                         keychain, defaults, main, clock, nonces);
    router = std::make_unique<FrameRouter>(ring, *host, main, clock);
    host->onPrompt = [this](std::optional<PairingHost::Prompt> p) { prompts.push_back(p); };
    host->onDevicesChange = [this] { ++devicesChanged; };
    router->onCommand = [this](RemoteCommand c, std::optional<uint8_t> v) { commands.emplace_back(c, v); };
    router->onAgentReply = [this](const AgentReply& r) { agentReplies.push_back(r); };
  }

  std::unique_ptr<RouterDevice> device(LinkKind link = LinkKind::tcp, std::string name = "Часы") {
    return std::make_unique<RouterDevice>(*router, clock, link, std::move(name));
  }

  // The whole exchange with both users accepting; the device is paired afterwards.
  std::unique_ptr<RouterDevice> paired(LinkKind link = LinkKind::tcp) {
    auto d = device(link);
    EXPECT_TRUE(d->startPairing());
    main.runPending();
    answerShownPrompt(*host, true);
    EXPECT_EQ(d->sendStatus(PairStatus::accepted), PairStatus::accepted);
    main.runPending();
    return d;
  }

  std::vector<float> drainRing(size_t count) {
    std::vector<float> out(count);
    ring.read(out.data(), count);
    return out;
  }
};

bool isPaired(const PairingHost& host, const Uuid& id) {
  for (const auto& p : host.peers())
    if (p.id == id) return true;
  return false;
}

// --- pairing through the router ---

TEST(PairingExchange, MacAcceptsFirstThenDevice) {
  Mac mac;
  auto d = mac.device();
  ASSERT_TRUE(d->startPairing());
  mac.main.runPending();
  ASSERT_EQ(mac.prompts.size(), 1u);
  ASSERT_TRUE(mac.prompts[0]);
  EXPECT_EQ(mac.prompts[0]->code, *d->client().code());
  EXPECT_EQ(mac.prompts[0]->deviceName, "Часы");
  EXPECT_EQ(d->client().macID(), mac.host->macID());

  answerShownPrompt(*mac.host, true);
  EXPECT_FALSE(isPaired(*mac.host, d->id()));
  EXPECT_EQ(d->sendStatus(PairStatus::accepted), PairStatus::accepted);
  mac.main.runPending();
  EXPECT_TRUE(isPaired(*mac.host, d->id()));
  EXPECT_FALSE(mac.prompts.back());  // prompt hidden at completion
  EXPECT_GE(mac.devicesChanged, 1);
  // Later statuses on the paired channel keep getting "accepted".
  EXPECT_EQ(d->sendStatus(PairStatus::accepted), PairStatus::accepted);
}

TEST(PairingExchange, DeviceAcceptsFirstWaitsForMac) {
  Mac mac;
  auto d = mac.device();
  ASSERT_TRUE(d->startPairing());
  EXPECT_EQ(d->sendStatus(PairStatus::accepted), PairStatus::waiting);
  EXPECT_EQ(d->sendStatus(PairStatus::accepted), PairStatus::waiting);
  // Until paired, the pending channel carries nothing but pairing messages.
  EXPECT_TRUE(d->exchange(FrameType::ping, device::pingPayload(RouteCode::tcp)).empty());
  answerShownPrompt(*mac.host, true);  // completes at the accept
  mac.main.runPending();
  EXPECT_TRUE(isPaired(*mac.host, d->id()));
  EXPECT_EQ(d->exchange(FrameType::ping, device::pingPayload(RouteCode::tcp)).size(), 1u);
}

TEST(PairingExchange, DeclineOnEitherSidePausesTheDeviceForFiveSeconds) {
  for (bool macDeclines : {true, false}) {
    SCOPED_TRACE(macDeclines ? "Mac declines" : "device declines");
    Mac mac;
    auto d = mac.device();
    ASSERT_TRUE(d->startPairing());
    if (macDeclines) {
      answerShownPrompt(*mac.host, false);
      EXPECT_EQ(d->sendStatus(PairStatus::waiting), PairStatus::declined);
    } else {
      EXPECT_EQ(d->sendStatus(PairStatus::declined), PairStatus::declined);
    }
    mac.main.runPending();
    EXPECT_FALSE(mac.prompts.back());
    mac.clock.advance(4.9);
    EXPECT_TRUE(d->request().empty()) << "paused device's request answered";
    mac.clock.advance(0.2);
    mac.host->expirePending();
    EXPECT_FALSE(d->sendStatus(PairStatus::accepted)) << "dropped pairing still answered";
    EXPECT_EQ(d->request().size(), 1u) << "request after the pause ignored";
    EXPECT_FALSE(isPaired(*mac.host, d->id()));
  }
}

TEST(PairingExchange, ExpiresAfterTwoMinutesAndLetsTheNextDeviceIn) {
  Mac mac;
  auto a = mac.device(LinkKind::tcp, "A");
  auto b = mac.device(LinkKind::http, "B");
  ASSERT_TRUE(a->startPairing());
  const std::vector<Frame> busy{Frame{FrameType::pair, encodePairMessage(PairMacStatus{})}};
  EXPECT_EQ(b->request(), busy) << "a second device is told to wait while one is pending";
  // A keeps reporting its user's decision, as a device whose code is shown does.
  for (int i = 0; i < 5; ++i) {
    mac.clock.advance(20.0);
    EXPECT_EQ(a->sendStatus(PairStatus::waiting), PairStatus::waiting);
  }
  mac.clock.advance(19.9);
  mac.host->expirePending();
  EXPECT_EQ(b->request(), busy);
  mac.clock.advance(0.2);
  mac.host->expirePending();
  mac.main.runPending();
  EXPECT_FALSE(mac.prompts.back());
  EXPECT_FALSE(a->sendStatus(PairStatus::accepted));
  EXPECT_TRUE(b->startPairing());
  mac.main.runPending();
  ASSERT_TRUE(mac.prompts.back());
  EXPECT_EQ(mac.prompts.back()->deviceName, "B");
}

TEST(PairingExchange, RepeatedRequestGetsSameMacKeyUntilDeviceKey) {
  Mac mac;
  auto d = mac.device();
  auto first = d->request();
  auto second = d->request();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first, second);
  ASSERT_TRUE(d->client().handleMacKey(first[0]));
  auto deviceKey = Frame{FrameType::pair, encodePairMessage(PairDeviceKey{d->id(), d->client().publicKey()})};
  EXPECT_TRUE(mac.router->handle(deviceKey, LinkKind::tcp).empty());
  EXPECT_TRUE(d->request().empty()) << "request after the device key answered";
}

TEST(PairingExchange, WrongCommitmentChangesNothing) {
  Mac mac;
  auto d = mac.device();
  auto replies = d->request();
  ASSERT_EQ(replies.size(), 1u);
  Key32 otherKey = crypto::x25519Generate().publicKey;
  Frame wrong{FrameType::pair, encodePairMessage(PairDeviceKey{d->id(), otherKey})};
  EXPECT_TRUE(mac.router->handle(wrong, LinkKind::tcp).empty());
  mac.main.runPending();
  EXPECT_TRUE(mac.prompts.empty());
  // The right key still works afterwards.
  auto deviceKey = d->client().handleMacKey(replies[0]);
  ASSERT_TRUE(deviceKey);
  EXPECT_TRUE(mac.router->handle(*deviceKey, LinkKind::tcp).empty());
  mac.main.runPending();
  ASSERT_EQ(mac.prompts.size(), 1u);
  EXPECT_EQ(mac.prompts[0]->code, *d->client().code());
}

TEST(PairingExchange, PairedDeviceSurvivesRestart) {
  Mac mac;
  auto d = mac.paired();
  Uuid macID = mac.host->macID();
  mac.start();
  d->attach(*mac.router);
  EXPECT_EQ(mac.host->macID(), macID);
  EXPECT_TRUE(isPaired(*mac.host, d->id()));
  auto replies = d->exchange(FrameType::ping, device::pingPayload(RouteCode::tcp));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].type, FrameType::ack);
}

TEST(PairingExchange, ForgottenDeviceIsToldOnceInASealedReply) {
  Mac mac;
  auto d = mac.paired();
  mac.host->forget(d->id());
  mac.main.runPending();
  EXPECT_FALSE(isPaired(*mac.host, d->id()));
  auto replies = d->sendSealed(FrameType::ping, device::pingPayload(RouteCode::tcp));
  ASSERT_EQ(replies.size(), 1u);
  auto message = d->client().readReply(replies[0], d->lane(), mac.clock.now());
  ASSERT_TRUE(message);
  EXPECT_TRUE(std::holds_alternative<PairForgotten>(*message));
  EXPECT_TRUE(d->resend(d->lastSent()).empty()) << "captured frame answered twice";
  EXPECT_EQ(mac.ring.stored(), 0);
}

TEST(PairingExchange, OnlyTheLastTenForgottenDevicesAreTold) {
  Mac mac;
  std::vector<std::unique_ptr<RouterDevice>> devices;
  for (int i = 0; i < 11; ++i) devices.push_back(mac.paired());
  for (auto& d : devices) mac.host->forget(d->id());
  mac.main.runPending();
  EXPECT_TRUE(devices[0]->sendSealed(FrameType::ping, device::pingPayload(RouteCode::tcp)).empty());
  for (size_t i = 1; i < devices.size(); ++i) {
    EXPECT_EQ(devices[i]->sendSealed(FrameType::ping, device::pingPayload(RouteCode::tcp)).size(), 1u)
        << "device " << i;
  }
}

// --- trusted traffic ---

TEST(FrameRouter, PcmFromPairedDeviceLandsInRingExactly) {
  Mac mac;
  auto d = mac.paired();
  std::vector<int16_t> samples(3200);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i * 37 - 30000);
  samples[0] = -32768;
  samples[1] = 32767;
  mac.router->setState(1);
  auto replies = d->exchange(FrameType::audio, device::audioPcmPayload(samples));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0], (Frame{FrameType::ack, {1, 0}}));
  auto got = mac.drainRing(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    ASSERT_EQ(got[i], static_cast<float>(samples[i]) / 32768.0f) << i;
  }
  EXPECT_TRUE(mac.router->heardRecently());
}

TEST(FrameRouter, AdpcmFromPairedDeviceLandsAsDecodedBlock) {
  Mac mac;
  auto d = mac.paired();
  std::vector<int16_t> tone(3300);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(8000 * std::sin(i * 0.05));
  device::ImaAdpcmState state;
  Bytes block = device::encodeImaAdpcmBlock(tone, state);
  auto expected = decodeImaAdpcmBlock(block);
  ASSERT_EQ(expected.size(), tone.size());
  ASSERT_EQ(d->exchange(FrameType::audio, device::audioAdpcmPayload(block)).size(), 1u);
  auto got = mac.drainRing(expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(got[i], static_cast<float>(expected[i]) / 32768.0f) << i;
  }
}

TEST(FrameRouter, RefusesReplaysLaneMismatchStaleAndForeignFrames) {
  Mac mac;
  auto d = mac.paired(LinkKind::tcp);
  auto other = mac.paired(LinkKind::tcp);
  Bytes pcm = device::audioPcmPayload(std::vector<int16_t>(320, 1000));

  ASSERT_EQ(d->sendSealed(FrameType::audio, pcm).size(), 1u);
  Frame captured = d->lastSent();
  EXPECT_TRUE(d->resend(captured).empty()) << "replay accepted";
  EXPECT_TRUE(d->resend(captured, LinkKind::ble).empty()) << "frame sealed for tcp opened on ble";

  // Another device's ID in an otherwise well-formed frame.
  Frame foreign = captured;
  std::copy(other->id().bytes.begin(), other->id().bytes.end(), foreign.payload.begin());
  EXPECT_TRUE(mac.router->handle(foreign, LinkKind::tcp).empty());

  // Stale and future time stamps.
  // A fresh nonce clock for each, since the device's own never goes back in time.
  for (double skew : {-61.0, 61.0}) {
    NonceClock freshClock;
    SecureChannel sealer(d->id(), *d->client().keys(), false, freshClock);
    Frame f = sealer.seal(FrameType::audio, pcm, d->lane(), mac.clock.now() + skew);
    EXPECT_TRUE(mac.router->handle(f, LinkKind::tcp).empty()) << "skew " << skew;
  }
  EXPECT_EQ(mac.ring.stored(), 320);
}

TEST(FrameRouter, PlainFramesOtherThanPairAreIgnored) {
  Mac mac;
  auto d = mac.paired();
  for (FrameType t : {FrameType::audio, FrameType::command, FrameType::ping, FrameType::agentReply,
                      FrameType::hello, FrameType::ack}) {
    EXPECT_TRUE(mac.router->handle(Frame{t, device::audioPcmPayload(std::vector<int16_t>(10, 5))},
                                 LinkKind::tcp).empty());
  }
  mac.main.runPending();
  EXPECT_EQ(mac.ring.stored(), 0);
  EXPECT_TRUE(mac.commands.empty());
  EXPECT_FALSE(mac.router->heardRecently());
}

TEST(FrameRouter, UndecodableAudioIsAcknowledgedButNotCounted) {
  struct Case {
    Bytes payload;
    bool counted;
  };
  for (const Case& c : {Case{{2, 1, 2}, false}, Case{{}, false}, Case{{0, 7}, true},
                        Case{{1, 0, 0}, true}}) {
    Mac mac;
    auto d = mac.paired();
    mac.clock.advance(10);  // pairing traffic never counts anyway
    auto replies = d->exchange(FrameType::audio, c.payload);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].type, FrameType::ack);
    EXPECT_EQ(mac.router->heardRecently(), c.counted) << toHex(c.payload);
    EXPECT_EQ(mac.ring.stored(), 0);
  }
}

TEST(FrameRouter, ListProfilesAnswersProfilesInfoAgentEventsThenAck) {
  Mac mac;
  auto d = mac.paired();
  mac.router->setProfiles(ProfileList{7, 1, {"Код", "Почта"}});
  mac.router->setState(3);
  std::vector<AgentEvent> events{{1, AgentEvent::Kind::permission, "Bash", "ls"},
                                 {2, AgentEvent::Kind::closed, "", ""}};
  mac.router->setAgent(events);

  auto replies = d->exchange(FrameType::command, device::commandPayload(RemoteCommand::listProfiles));
  ASSERT_EQ(replies.size(), 4u);  // no info yet
  EXPECT_EQ(replies[0], (Frame{FrameType::profiles, encodeProfiles(ProfileList{7, 1, {"Код", "Почта"}})}));
  EXPECT_EQ(replies[1], (Frame{FrameType::agent, encodeAgentEvent(events[0])}));
  EXPECT_EQ(replies[2], (Frame{FrameType::agent, encodeAgentEvent(events[1])}));
  EXPECT_EQ(replies[3], (Frame{FrameType::ack, {3, 7}}));

  mac.router->setInfo(MacInfo{"192.168.1.2:47800", "Test Mac"});
  replies = d->exchange(FrameType::command, device::commandPayload(RemoteCommand::listProfiles));
  ASSERT_EQ(replies.size(), 5u);
  EXPECT_EQ(replies[1], (Frame{FrameType::macInfo, toBytes("192.168.1.2:47800\nTest Mac")}));

  replies = d->exchange(FrameType::command, device::commandPayload(RemoteCommand::send));
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0].type, FrameType::agent);
  EXPECT_EQ(replies[2].type, FrameType::ack);
}

TEST(FrameRouter, CommandsReachTheMainQueueInOrder) {
  Mac mac;
  auto d = mac.paired();
  d->exchange(FrameType::command, device::commandPayload(RemoteCommand::up, 30));
  d->exchange(FrameType::command, device::commandPayload(RemoteCommand::selectProfile));
  d->exchange(FrameType::command, Bytes{});    // counted, not delivered
  d->exchange(FrameType::command, Bytes{12});  // not a command
  d->exchange(FrameType::command, device::commandPayload(RemoteCommand::send));
  EXPECT_TRUE(mac.commands.empty()) << "callback ran on the link thread";
  mac.main.runPending();
  using C = std::pair<RemoteCommand, std::optional<uint8_t>>;
  EXPECT_EQ(mac.commands, (std::vector<C>{{RemoteCommand::up, 30},
                                          {RemoteCommand::selectProfile, std::nullopt},
                                          {RemoteCommand::send, std::nullopt}}));
}

TEST(FrameRouter, PingsDriveReportedLinkForThreeSeconds) {
  Mac mac;
  auto d = mac.paired(LinkKind::ble);
  EXPECT_FALSE(mac.router->reportedLink());
  d->exchange(FrameType::ping, device::pingPayload(RouteCode::ble));
  EXPECT_EQ(mac.router->reportedLink(), LinkKind::ble);
  mac.clock.advance(2.9);
  EXPECT_EQ(mac.router->reportedLink(), LinkKind::ble);
  mac.clock.advance(0.1);
  EXPECT_FALSE(mac.router->reportedLink());
  d->exchange(FrameType::ping, device::pingPayload(RouteCode::phone));
  EXPECT_EQ(mac.router->reportedLink(), LinkKind::phone);
  d->exchange(FrameType::ping, Bytes{5});  // not a route: unchanged
  EXPECT_EQ(mac.router->reportedLink(), LinkKind::phone);
  d->exchange(FrameType::ping, device::pingPayload(RouteCode::none));
  EXPECT_FALSE(mac.router->reportedLink());
  EXPECT_TRUE(mac.router->heardRecently());
}

TEST(FrameRouter, AgentRepliesReachTheMainQueue) {
  Mac mac;
  auto d = mac.paired();
  AgentReply answer{4, true, std::vector<std::vector<int64_t>>{{0}, {1, 2}}};
  auto replies = d->exchange(FrameType::agentReply, device::agentReplyPayload(answer));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].type, FrameType::ack);
  d->exchange(FrameType::agentReply, Bytes{5, 3});  // invalid: acknowledged, not delivered
  mac.main.runPending();
  EXPECT_EQ(mac.agentReplies, std::vector<AgentReply>{answer});
}

TEST(FrameRouter, ConcurrentLinksShareOneSink) {
  Mac mac;
  std::vector<std::unique_ptr<RouterDevice>> devices;
  for (LinkKind k : {LinkKind::tcp, LinkKind::http, LinkKind::phone}) devices.push_back(mac.paired(k));
  constexpr int kFrames = 200;
  std::atomic<int> acks{0};
  std::vector<std::thread> threads;
  for (auto& d : devices) {
    threads.emplace_back([&, dev = d.get()] {
      Bytes pcm = device::audioPcmPayload(std::vector<int16_t>(32, 100));
      for (int i = 0; i < kFrames; ++i) {
        auto replies = dev->exchange(i % 2 ? FrameType::audio : FrameType::ping,
                                     i % 2 ? pcm : device::pingPayload(RouteCode::tcp));
        if (replies.size() == 1 && replies[0].type == FrameType::ack) ++acks;
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < kFrames; ++i) {
      mac.router->setState(static_cast<uint8_t>(i & 3));
      mac.router->setAgent({});
      (void)mac.router->reportedLink();
    }
  });
  for (auto& t : threads) t.join();
  EXPECT_EQ(acks.load(), kFrames * 3);
  EXPECT_EQ(mac.ring.stored(), 3 * (kFrames / 2) * 32);
}

}  // namespace
}  // namespace quorell
