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

// Pairs simulated devices with a computer side and sends sealed frames through the router,
// checking the replies, the ring buffer and the recorded callbacks. A RouterDevice passes its
// frames to the router and gets the answers back as return values, while commands and agent
// replies wait in the manual main queue. A test therefore pairs first, exchanges frames next, and
// calls runPending before it looks at the recorded lists. The stores live in the struct beside the
// host and router, so start() can replace those two and keep what was saved. Tests move the clock
// by hand to reach the time limits.
struct Computer {
  // Declared before the queue, ring, host and router because they are all built on a reference to
  // it; members are constructed from top to bottom and destroyed in reverse.
  ManualClock clock;
  // Replies take their nonces from this virtual time alone, whatever other tests ran before.
  NonceClock nonces{{9, 9, 9, 9}};
  ManualMainQueue main{clock};
  MemoryKeychain keychain;
  MemoryUserDefaults defaults;
  RingBuffer ring{clock, 16000, 2.0, 0.2, 1.5};
  std::unique_ptr<PairingHost> host;
  std::unique_ptr<FrameRouter> router;
  // An entry with a value is a prompt being shown and an empty entry is a prompt being hidden, so
  // back() tells what the user sees now. The list keeps growing across restarts.
  std::vector<std::optional<PairingHost::Prompt>> prompts;
  int devicesChanged = 0;
  std::vector<std::pair<RemoteCommand, std::optional<uint8_t>>> commands;
  std::vector<AgentReply> agentReplies;

  Computer() { start(); }

  // (Re)starts the computer side on the same stores, as a program restart would.
  void start() {
    // The router was built on a reference to the host, so it has to go before the host does.
    router.reset();
    // The previous run ends first: its last lists are stored before the next one reads them.
    host.reset();
    // The peer list passed in is empty on every start, so a device that is still paired after a
    // restart can only have come from the keychain and defaults.
    host = std::make_unique<PairingHost>("macDevices", "Test Mac", std::vector<PairedPeer>{},
                                         keychain, defaults, main, clock, nonces);
    router = std::make_unique<FrameRouter>(ring, *host, main, clock);
    // Callbacks belong to the host and router objects, so each start has to set them again. They
    // write into this struct, which is why the recorded lists span restarts.
    host->onPrompt = [this](std::optional<PairingHost::Prompt> p) { prompts.push_back(p); };
    host->onDevicesChange = [this] { ++devicesChanged; };
    router->onCommand = [this](RemoteCommand c, std::optional<uint8_t> v) { commands.emplace_back(c, v); };
    router->onAgentReply = [this](const AgentReply& r) { agentReplies.push_back(r); };
  }

  // The device is tied to the router that exists now. After start() it must be attached to the new
  // one before it sends anything.
  std::unique_ptr<RouterDevice> device(LinkKind link = LinkKind::tcp, std::string name = "Часы") {
    return std::make_unique<RouterDevice>(*router, clock, link, std::move(name));
  }

  // The whole exchange with both users accepting; the device is paired afterwards.
  std::unique_ptr<RouterDevice> paired(LinkKind link = LinkKind::tcp) {
    // The checks in this helper are EXPECT and not ASSERT because ASSERT returns from the function
    // without a value, which does not compile in one that returns a pointer.
    auto d = device(link);
    EXPECT_TRUE(d->startPairing());
    main.runPending();
    answerShownPrompt(*host, true);
    EXPECT_EQ(d->sendStatus(PairStatus::accepted), PairStatus::accepted);
    // Delivers what completing the pairing queued, so a test that starts from a paired device
    // doesn't find those callbacks mixed with its own.
    main.runPending();
    return d;
  }

  // Takes the samples out of the ring, so a test that also wants stored() has to read that first.
  // No count is reported; callers compare every sample instead.
  std::vector<float> drainRing(size_t count) {
    std::vector<float> out(count);
    ring.read(out.data(), count);
    return out;
  }
};

// Looks at the host's own peer list and not at the device, which may believe it is paired after
// the computer has forgotten it.
bool isPaired(const PairingHost& host, const Uuid& id) {
  for (const auto& p : host.peers())
    if (p.id == id) return true;
  return false;
}

// --- pairing through the router ---

TEST(PairingExchange, ComputerAcceptsFirstThenDevice) {
  Computer computer;
  auto d = computer.device();
  ASSERT_TRUE(d->startPairing());
  computer.main.runPending();
  ASSERT_EQ(computer.prompts.size(), 1u);
  ASSERT_TRUE(computer.prompts[0]);
  // Both sides work out the code for themselves, so equal codes show that they saw the same key
  // exchange.
  EXPECT_EQ(computer.prompts[0]->code, *d->client().code());
  EXPECT_EQ(computer.prompts[0]->deviceName, "Часы");
  EXPECT_EQ(d->client().macID(), computer.host->macID());

  answerShownPrompt(*computer.host, true);
  // The computer's accept alone pairs nothing. The peer is added only once the device has also
  // reported accepted, two lines below.
  EXPECT_FALSE(isPaired(*computer.host, d->id()));
  EXPECT_EQ(d->sendStatus(PairStatus::accepted), PairStatus::accepted);
  computer.main.runPending();
  EXPECT_TRUE(isPaired(*computer.host, d->id()));
  EXPECT_FALSE(computer.prompts.back());  // prompt hidden at completion
  // Only a lower bound, so the host may report one pairing as more than one change to the list.
  EXPECT_GE(computer.devicesChanged, 1);
  // Later statuses on the paired channel keep getting "accepted".
  EXPECT_EQ(d->sendStatus(PairStatus::accepted), PairStatus::accepted);
}

TEST(PairingExchange, DeviceAcceptsFirstWaitsForComputer) {
  Computer computer;
  auto d = computer.device();
  ASSERT_TRUE(d->startPairing());
  EXPECT_EQ(d->sendStatus(PairStatus::accepted), PairStatus::waiting);
  // Sent twice because a device repeats its status while it waits; the repeat must neither
  // complete the pairing nor disturb it.
  EXPECT_EQ(d->sendStatus(PairStatus::accepted), PairStatus::waiting);
  // Until paired, the pending channel carries nothing but pairing messages.
  EXPECT_TRUE(d->exchange(FrameType::ping, device::pingPayload(RouteCode::tcp)).empty());
  answerShownPrompt(*computer.host, true);  // completes at the accept
  computer.main.runPending();
  EXPECT_TRUE(isPaired(*computer.host, d->id()));
  // The same ping that got no answer while pairing was pending now gets exactly one, without the
  // device starting over.
  EXPECT_EQ(d->exchange(FrameType::ping, device::pingPayload(RouteCode::tcp)).size(), 1u);
}

TEST(PairingExchange, DeclineOnEitherSidePausesTheDeviceForFiveSeconds) {
  // A fresh computer for each side, since the pause left by the first decline would otherwise
  // reach into the second run.
  for (bool computerDeclines : {true, false}) {
    SCOPED_TRACE(computerDeclines ? "Mac declines" : "device declines");
    Computer computer;
    auto d = computer.device();
    ASSERT_TRUE(d->startPairing());
    if (computerDeclines) {
      answerShownPrompt(*computer.host, false);
      EXPECT_EQ(d->sendStatus(PairStatus::waiting), PairStatus::declined);
    } else {
      // The device's own decline is echoed back as declined, so it learns that the computer has
      // taken it in.
      EXPECT_EQ(d->sendStatus(PairStatus::declined), PairStatus::declined);
    }
    computer.main.runPending();
    EXPECT_FALSE(computer.prompts.back());
    // The pause counts from the decline, where the clock still stands at its start: 4.9 s is
    // inside the five seconds, and the 0.2 s added below makes 5.1 s, just past them.
    computer.clock.advance(4.9);
    EXPECT_TRUE(d->request().empty()) << "paused device's request answered";
    computer.clock.advance(0.2);
    computer.host->expirePending();
    // An empty result means no reply at all, which differs from the declined status the device got
    // while the pairing was still held.
    EXPECT_FALSE(d->sendStatus(PairStatus::accepted)) << "dropped pairing still answered";
    EXPECT_EQ(d->request().size(), 1u) << "request after the pause ignored";
    EXPECT_FALSE(isPaired(*computer.host, d->id()));
  }
}

TEST(PairingExchange, ExpiresAfterTwoMinutesAndLetsTheNextDeviceIn) {
  Computer computer;
  auto a = computer.device(LinkKind::tcp, "A");
  auto b = computer.device(LinkKind::http, "B");
  ASSERT_TRUE(a->startPairing());
  // The whole reply is compared, so B must get a status message and no computer key. B comes in
  // over another link, which shows that the single pending place is shared by all links.
  const std::vector<Frame> busy{Frame{FrameType::pair, encodePairMessage(PairComputerStatus{})}};
  EXPECT_EQ(b->request(), busy) << "a second device is told to wait while one is pending";
  // A keeps reporting its user's decision, as a device whose code is shown does.
  for (int i = 0; i < 5; ++i) {
    computer.clock.advance(20.0);
    // These reports must not extend the time limit. The last one comes at 100 s, yet the pairing
    // still ends at 120 s, counted from its start.
    EXPECT_EQ(a->sendStatus(PairStatus::waiting), PairStatus::waiting);
  }
  // Five steps of 20 s plus 19.9 s make 119.9 s, so A still holds the place. The next 0.2 s brings
  // it to 120.1 s and frees it.
  computer.clock.advance(19.9);
  computer.host->expirePending();
  EXPECT_EQ(b->request(), busy);
  computer.clock.advance(0.2);
  computer.host->expirePending();
  computer.main.runPending();
  EXPECT_FALSE(computer.prompts.back());
  // A gets silence and not a decline, because the host no longer knows its pairing.
  EXPECT_FALSE(a->sendStatus(PairStatus::accepted));
  EXPECT_TRUE(b->startPairing());
  computer.main.runPending();
  // The back entry was empty after the expiry, so a value here must be a new prompt, and the name
  // check shows that it is B's.
  ASSERT_TRUE(computer.prompts.back());
  EXPECT_EQ(computer.prompts.back()->deviceName, "B");
}

TEST(PairingExchange, RepeatedRequestGetsSameComputerKeyUntilDeviceKey) {
  Computer computer;
  auto d = computer.device();
  auto first = d->request();
  // A device whose reply got lost asks again. It must get the same key, or the two sides could go
  // on with different ones.
  auto second = d->request();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first, second);
  ASSERT_TRUE(d->client().handleComputerKey(first[0]));
  // Built by hand from the client's public key, and handed straight to the router, to send exactly
  // this message and see that it brings no reply of its own.
  auto deviceKey = Frame{FrameType::pair, encodePairMessage(PairDeviceKey{d->id(), d->client().publicKey()})};
  EXPECT_TRUE(computer.router->handle(deviceKey, LinkKind::tcp).empty());
  // Once the device key is in, the exchange has moved on, and answering an old request would take
  // it back a step.
  EXPECT_TRUE(d->request().empty()) << "request after the device key answered";
}

TEST(PairingExchange, WrongCommitmentChangesNothing) {
  Computer computer;
  auto d = computer.device();
  auto replies = d->request();
  ASSERT_EQ(replies.size(), 1u);
  // A valid key, but not the one the device committed to in its request. The message is well
  // formed, so only the commitment check can turn it down.
  Key32 otherKey = crypto::x25519Generate().publicKey;
  Frame wrong{FrameType::pair, encodePairMessage(PairDeviceKey{d->id(), otherKey})};
  EXPECT_TRUE(computer.router->handle(wrong, LinkKind::tcp).empty());
  computer.main.runPending();
  // No prompt may appear for a key that failed the check, since the user would be asked to compare
  // a code for the wrong key.
  EXPECT_TRUE(computer.prompts.empty());
  // The right key still works afterwards.
  auto deviceKey = d->client().handleComputerKey(replies[0]);
  ASSERT_TRUE(deviceKey);
  // The failed attempt must leave the pending exchange as it was; otherwise one wrong message
  // would end a pairing that is still good.
  EXPECT_TRUE(computer.router->handle(*deviceKey, LinkKind::tcp).empty());
  computer.main.runPending();
  ASSERT_EQ(computer.prompts.size(), 1u);
  EXPECT_EQ(computer.prompts[0]->code, *d->client().code());
}

TEST(PairingExchange, PairedDeviceSurvivesRestart) {
  Computer computer;
  auto d = computer.paired();
  Uuid macID = computer.host->macID();
  computer.start();
  // start() destroyed the router the device was using, so the device must be pointed at the new
  // one before its next frame.
  d->attach(*computer.router);
  EXPECT_EQ(computer.host->macID(), macID);
  EXPECT_TRUE(isPaired(*computer.host, d->id()));
  // An answered ping proves more than the peer list does: the restarted host must also hold the
  // same keys to open the frame and seal the ack.
  auto replies = d->exchange(FrameType::ping, device::pingPayload(RouteCode::tcp));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].type, FrameType::ack);
}

TEST(PairingExchange, ForgottenDeviceIsToldOnceInASealedReply) {
  Computer computer;
  auto d = computer.paired();
  computer.host->forget(d->id());
  computer.main.runPending();
  EXPECT_FALSE(isPaired(*computer.host, d->id()));
  // Sent without opening the reply, so that the next step can show it is sealed with the keys from
  // before the device was forgotten.
  auto replies = d->sendSealed(FrameType::ping, device::pingPayload(RouteCode::tcp));
  ASSERT_EQ(replies.size(), 1u);
  auto message = d->client().readReply(replies[0], d->lane(), computer.clock.now());
  ASSERT_TRUE(message);
  EXPECT_TRUE(std::holds_alternative<PairForgotten>(*message));
  // The very same frame again. Its first use has been remembered even though the device is no
  // longer a peer.
  EXPECT_TRUE(d->resend(d->lastSent()).empty()) << "captured frame answered twice";
  EXPECT_EQ(computer.ring.stored(), 0);
}

TEST(PairingExchange, OnlyTheLastTenForgottenDevicesAreTold) {
  Computer computer;
  std::vector<std::unique_ptr<RouterDevice>> devices;
  for (int i = 0; i < 11; ++i) devices.push_back(computer.paired());
  // Forgotten in the order they were paired, so with eleven devices and ten places it is device 0
  // that falls out, and devices 1 to 10 still get their one reply.
  for (auto& d : devices) computer.host->forget(d->id());
  computer.main.runPending();
  EXPECT_TRUE(devices[0]->sendSealed(FrameType::ping, device::pingPayload(RouteCode::tcp)).empty());
  for (size_t i = 1; i < devices.size(); ++i) {
    EXPECT_EQ(devices[i]->sendSealed(FrameType::ping, device::pingPayload(RouteCode::tcp)).size(), 1u)
        << "device " << i;
  }
}

// --- trusted traffic ---

TEST(FrameRouter, PcmFromPairedDeviceLandsInRingExactly) {
  Computer computer;
  auto d = computer.paired();
  std::vector<int16_t> samples(3200);
  // The cast keeps the low 16 bits, so the values wrap: i = 1696 gives 32752 and i = 1697 gives
  // 32789, stored as -32747. This covers both signs; the two extremes are set by hand below.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i * 37 - 30000);
  samples[0] = -32768;
  samples[1] = 32767;
  computer.router->setState(1);
  auto replies = d->exchange(FrameType::audio, device::audioPcmPayload(samples));
  ASSERT_EQ(replies.size(), 1u);
  // The ack carries the state set above, then 0 because no profile list has been set. Compare the
  // {3, 7} in the profile test.
  EXPECT_EQ(replies[0], (Frame{FrameType::ack, {1, 0}}));
  auto got = computer.drainRing(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    // Exact equality is right here, because a 16-bit integer divided by 2^15 fits a float without
    // rounding: -32768 becomes -1.0 and 32767 becomes 0.999969482421875.
    ASSERT_EQ(got[i], static_cast<float>(samples[i]) / 32768.0f) << i;
  }
  EXPECT_TRUE(computer.router->heardRecently());
}

TEST(FrameRouter, AdpcmFromPairedDeviceLandsAsDecodedBlock) {
  Computer computer;
  auto d = computer.paired();
  std::vector<int16_t> tone(3300);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(8000 * std::sin(i * 0.05));
  device::ImaAdpcmState state;
  Bytes block = device::encodeImaAdpcmBlock(tone, state);
  // ADPCM loses detail, so the tone itself can't be the expected result. The block is decoded
  // directly and the router must put those same samples into the ring.
  auto expected = decodeImaAdpcmBlock(block);
  ASSERT_EQ(expected.size(), tone.size());
  ASSERT_EQ(d->exchange(FrameType::audio, device::audioAdpcmPayload(block)).size(), 1u);
  auto got = computer.drainRing(expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(got[i], static_cast<float>(expected[i]) / 32768.0f) << i;
  }
}

TEST(FrameRouter, RefusesReplaysLaneMismatchStaleAndForeignFrames) {
  Computer computer;
  auto d = computer.paired(LinkKind::tcp);
  auto other = computer.paired(LinkKind::tcp);
  Bytes pcm = device::audioPcmPayload(std::vector<int16_t>(320, 1000));

  ASSERT_EQ(d->sendSealed(FrameType::audio, pcm).size(), 1u);
  Frame captured = d->lastSent();
  EXPECT_TRUE(d->resend(captured).empty()) << "replay accepted";
  EXPECT_TRUE(d->resend(captured, LinkKind::ble).empty()) << "frame sealed for tcp opened on ble";

  // Another device's ID in an otherwise well-formed frame.
  Frame foreign = captured;
  std::copy(other->id().bytes.begin(), other->id().bytes.end(), foreign.payload.begin());
  EXPECT_TRUE(computer.router->handle(foreign, LinkKind::tcp).empty());

  // Stale and future time stamps.
  // A fresh nonce clock for each, since the device's own never goes back in time.
  for (double skew : {-61.0, 61.0}) {
    NonceClock freshClock;
    // Uses the device's real keys and lane, which leaves the time stamp as the reason for the
    // refusal.
    SecureChannel sealer(d->id(), *d->client().keys(), false, freshClock);
    Frame f = sealer.seal(FrameType::audio, pcm, d->lane(), computer.clock.now() + skew);
    EXPECT_TRUE(computer.router->handle(f, LinkKind::tcp).empty()) << "skew " << skew;
  }
  // The one accepted frame held 320 samples; a larger count would mean that a refused frame had
  // still reached the ring.
  EXPECT_EQ(computer.ring.stored(), 320);
}

TEST(FrameRouter, PlainFramesOtherThanPairAreIgnored) {
  Computer computer;
  auto d = computer.paired();
  // All types carry a valid PCM payload, so the audio frame is turned down for being unsealed and
  // not for its content.
  for (FrameType t : {FrameType::audio, FrameType::command, FrameType::ping, FrameType::agentReply,
                      FrameType::hello, FrameType::ack}) {
    EXPECT_TRUE(computer.router->handle(Frame{t, device::audioPcmPayload(std::vector<int16_t>(10, 5))},
                                 LinkKind::tcp).empty());
  }
  computer.main.runPending();
  EXPECT_EQ(computer.ring.stored(), 0);
  EXPECT_TRUE(computer.commands.empty());
  // Also shows that the pairing done at the start of the test doesn't count as hearing from the
  // device.
  EXPECT_FALSE(computer.router->heardRecently());
}

TEST(FrameRouter, UndecodableAudioIsAcknowledgedButNotCounted) {
  struct Case {
    Bytes payload;
    bool counted;
  };
  // Counting depends on the first byte, not on getting samples out. An empty payload or a leading
  // 2 isn't counted; {0, 7} and {1, 0, 0} are, though both are too short to put anything in the
  // ring.
  for (const Case& c : {Case{{2, 1, 2}, false}, Case{{}, false}, Case{{0, 7}, true},
                        Case{{1, 0, 0}, true}}) {
    // A new computer for each case, because heardRecently would otherwise still be true from the
    // case before.
    Computer computer;
    auto d = computer.paired();
    computer.clock.advance(10);  // pairing traffic never counts anyway
    auto replies = d->exchange(FrameType::audio, c.payload);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].type, FrameType::ack);
    EXPECT_EQ(computer.router->heardRecently(), c.counted) << toHex(c.payload);
    EXPECT_EQ(computer.ring.stored(), 0);
  }
}

TEST(FrameRouter, ListProfilesAnswersProfilesInfoAgentEventsThenAck) {
  Computer computer;
  auto d = computer.paired();
  computer.router->setProfiles(ProfileList{7, 1, {"Код", "Почта"}});
  computer.router->setState(3);
  std::vector<AgentEvent> events{{1, AgentEvent::Kind::permission, "Bash", "ls"},
                                 {2, AgentEvent::Kind::closed, "", ""}};
  computer.router->setAgent(events);

  auto replies = d->exchange(FrameType::command, device::commandPayload(RemoteCommand::listProfiles));
  // One profiles frame, two agent events and the ack. The ack comes last and carries the state 3
  // and the 7 from the profile list.
  ASSERT_EQ(replies.size(), 4u);  // no info yet
  EXPECT_EQ(replies[0], (Frame{FrameType::profiles, encodeProfiles(ProfileList{7, 1, {"Код", "Почта"}})}));
  EXPECT_EQ(replies[1], (Frame{FrameType::agent, encodeAgentEvent(events[0])}));
  EXPECT_EQ(replies[2], (Frame{FrameType::agent, encodeAgentEvent(events[1])}));
  EXPECT_EQ(replies[3], (Frame{FrameType::ack, {3, 7}}));

  computer.router->setInfo(ComputerInfo{"192.168.1.2:47800", "Test Mac"});
  replies = d->exchange(FrameType::command, device::commandPayload(RemoteCommand::listProfiles));
  // The info frame goes in second place, between the profiles and the agent events, and moves the
  // rest down by one.
  ASSERT_EQ(replies.size(), 5u);
  EXPECT_EQ(replies[1], (Frame{FrameType::computerInfo, toBytes("192.168.1.2:47800\nTest Mac")}));

  // Any other command gets the two agent events and the ack but no profiles or info. The events
  // come back each time, so sending them doesn't use them up.
  replies = d->exchange(FrameType::command, device::commandPayload(RemoteCommand::send));
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0].type, FrameType::agent);
  EXPECT_EQ(replies[2].type, FrameType::ack);
}

TEST(FrameRouter, CommandsReachTheMainQueueInOrder) {
  Computer computer;
  auto d = computer.paired();
  d->exchange(FrameType::command, device::commandPayload(RemoteCommand::up, 30));
  d->exchange(FrameType::command, device::commandPayload(RemoteCommand::selectProfile));
  d->exchange(FrameType::command, Bytes{});    // counted, not delivered
  d->exchange(FrameType::command, Bytes{12});  // not a command
  d->exchange(FrameType::command, device::commandPayload(RemoteCommand::send));
  // Five frames went in and none has reached the callback yet. Running the queue then delivers the
  // three valid ones in the order sent.
  EXPECT_TRUE(computer.commands.empty()) << "callback ran on the link thread";
  computer.main.runPending();
  using C = std::pair<RemoteCommand, std::optional<uint8_t>>;
  EXPECT_EQ(computer.commands, (std::vector<C>{{RemoteCommand::up, 30},
                                          {RemoteCommand::selectProfile, std::nullopt},
                                          {RemoteCommand::send, std::nullopt}}));
}

TEST(FrameRouter, PingsDriveReportedLinkForThreeSeconds) {
  Computer computer;
  auto d = computer.paired(LinkKind::ble);
  // Pairing over a link doesn't report it; only a ping does.
  EXPECT_FALSE(computer.router->reportedLink());
  d->exchange(FrameType::ping, device::pingPayload(RouteCode::ble));
  EXPECT_EQ(computer.router->reportedLink(), LinkKind::ble);
  computer.clock.advance(2.9);
  EXPECT_EQ(computer.router->reportedLink(), LinkKind::ble);
  // This brings the age to 3.0 s, where the report is already gone, so the limit itself is outside
  // the window.
  computer.clock.advance(0.1);
  EXPECT_FALSE(computer.router->reportedLink());
  // The device was paired over ble, yet the router reports phone: the answer comes from the route
  // named in the ping, not from the link the frame arrived on.
  d->exchange(FrameType::ping, device::pingPayload(RouteCode::phone));
  EXPECT_EQ(computer.router->reportedLink(), LinkKind::phone);
  d->exchange(FrameType::ping, Bytes{5});  // not a route: unchanged
  EXPECT_EQ(computer.router->reportedLink(), LinkKind::phone);
  // A ping that names no route clears the report at once, without waiting for the three seconds,
  // and leaves heardRecently true.
  d->exchange(FrameType::ping, device::pingPayload(RouteCode::none));
  EXPECT_FALSE(computer.router->reportedLink());
  EXPECT_TRUE(computer.router->heardRecently());
}

TEST(FrameRouter, AgentRepliesReachTheMainQueue) {
  Computer computer;
  auto d = computer.paired();
  AgentReply answer{4, true, std::vector<std::vector<int64_t>>{{0}, {1, 2}}};
  auto replies = d->exchange(FrameType::agentReply, device::agentReplyPayload(answer));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].type, FrameType::ack);
  d->exchange(FrameType::agentReply, Bytes{5, 3});  // invalid: acknowledged, not delivered
  computer.main.runPending();
  // Exactly one entry, so the invalid payload was dropped, although its sender got no sign of that
  // in this test.
  EXPECT_EQ(computer.agentReplies, std::vector<AgentReply>{answer});
}

TEST(FrameRouter, ConcurrentLinksShareOneSink) {
  Computer computer;
  std::vector<std::unique_ptr<RouterDevice>> devices;
  // Paired one after another before any thread starts, because the host holds only one pending
  // pairing at a time.
  for (LinkKind k : {LinkKind::tcp, LinkKind::http, LinkKind::phone}) devices.push_back(computer.paired(k));
  constexpr int kFrames = 200;
  std::atomic<int> acks{0};
  std::vector<std::thread> threads;
  for (auto& d : devices) {
    // dev is copied into the thread because the loop variable moves on. The devices vector keeps
    // the object alive until the joins below.
    threads.emplace_back([&, dev = d.get()] {
      Bytes pcm = device::audioPcmPayload(std::vector<int16_t>(32, 100));
      for (int i = 0; i < kFrames; ++i) {
        auto replies = dev->exchange(i % 2 ? FrameType::audio : FrameType::ping,
                                     i % 2 ? pcm : device::pingPayload(RouteCode::tcp));
        // Counted in an atomic and checked after the joins. Only the type is compared, since the
        // state in the ack changes while the other thread runs.
        if (replies.size() == 1 && replies[0].type == FrameType::ack) ++acks;
      }
    });
  }
  // Changes and reads the router's shared state while frames are being handled. The agent list
  // stays empty, so no event frames are added to the replies.
  threads.emplace_back([&] {
    for (int i = 0; i < kFrames; ++i) {
      computer.router->setState(static_cast<uint8_t>(i & 3));
      computer.router->setAgent({});
      (void)computer.router->reportedLink();
    }
  });
  for (auto& t : threads) t.join();
  EXPECT_EQ(acks.load(), kFrames * 3);
  // Odd rounds send audio and even rounds pings, so each device sends 100 audio frames of 32
  // samples: 3 * 100 * 32 = 9600. Less would mean that a write was lost.
  EXPECT_EQ(computer.ring.stored(), 3 * (kFrames / 2) * 32);
}

}  // namespace
}  // namespace quorell
