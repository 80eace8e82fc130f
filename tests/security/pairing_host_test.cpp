// The computer side of pairing driven by a device made from the link primitives, in virtual time:
// the exchange, decisions, expiry, restarts from the store, forgetting.
#include "security/pairing_host.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "platform/base/crypto.hpp"
#include "platform/doubles/manual_main_queue.hpp"
#include "security/pairing_crypto.hpp"
#include "support/fake_stores.hpp"
#include "support/test_values.hpp"

namespace quorell {
namespace {

// Drives a PairingHost with devices that do their own key agreement. A request brings back the
// computer's key, the device answers with its own key, and the host then shows a code; the pairing
// completes once both the user and the device's sealed status have accepted, in either order.
// Pairing state changes inside the call, but callbacks wait for queue_ and keychain writes happen
// apart, so tests use runPending before reading prompts_ and waitUntilStored before reading
// keychain_. The fixture owns the stores, clock and queue, so replacing host_ acts as a restart.
const std::string kAccount = "macDevices";
const std::string kForgottenAccount = "macDevicesForgotten";

// nullopt covers no frame, several frames and a frame of another type alike. Tests that expect
// silence therefore check that the vector is empty instead of using this.
std::optional<PairMessage> messageOf(const std::vector<Frame>& frames) {
  if (frames.size() != 1 || frames[0].type != FrameType::pair) return std::nullopt;
  return decodePairMessage(frames[0].payload);
}

// Each test device talks from its own address and connection unless a test says otherwise.
FrameOrigin nextOrigin() {
  static uint64_t last = 0;
  ++last;
  // The last number runs from 1 to 250 and the one before it grows every 250 devices: count 249
  // gives 0 and 250, count 250 gives 1 and 1. Connections count from 1, so they never equal the 0
  // that some tests set by hand.
  return FrameOrigin{"10.0." + std::to_string(last / 250) + "." + std::to_string(last % 250 + 1),
                     last};
}

// The device end of a pairing, built from the same primitives the companion app uses.
struct TestDevice {
  // Default arguments are evaluated on each call, so a device gets a fresh ID and origin unless
  // told otherwise. The key pair is always new: a second TestDevice with the same ID stands for a
  // stranger using that ID, or for the device starting over.
  explicit TestDevice(std::string name = "Часы", Uuid id = Uuid::random(),
                      FrameOrigin from = nextOrigin())
      : id(id), name(std::move(name)), origin(std::move(from)), keyPair(crypto::x25519Generate()) {}

  Bytes request() const {
    // Just the hash of the public key is sent at this point. The key follows in deviceKey, so the
    // device is bound to it before it has seen the computer's key.
    return encodePairMessage(PairRequest{crypto::sha256(keyPair.publicKey), id, name});
  }
  Bytes deviceKey() const { return encodePairMessage(PairDeviceKey{id, keyPair.publicKey}); }

  // Takes the computer's key the way the app does: derives keys, code and its channel.
  void agree(const PairComputerKey& computerKey) {
    computerPublic = computerKey.publicKey;
    const auto secret = crypto::x25519Agree(keyPair.privateKey, computerKey.publicKey);
    // This leaves agree alone, not the calling test, so after a failure the keys and channel stay
    // unset.
    ASSERT_TRUE(secret);
    // Device key first, computer key second, here and in the code below; the code changes when the
    // two are swapped.
    keys = deriveLinkKeys(*secret, keyPair.publicKey, computerKey.publicKey);
    code = pairingCode(keyPair.publicKey, computerKey.publicKey);
    channel = std::make_unique<SecureChannel>(id, *keys, /*isComputer=*/false, clock);
  }

  // Needs agree to have run, as channel is null before that; sealPing and openReply have the same
  // precondition.
  Frame seal(const PairMessage& message, uint8_t lane, double now) {
    return channel->seal(FrameType::pair, encodePairMessage(message), lane, now);
  }
  Frame sealPing(uint8_t lane, double now) {
    // The lane byte doubles as the ping's payload, which pingOpensAsPaired compares on the other
    // side.
    return channel->seal(FrameType::ping, Bytes{lane}, lane, now);
  }
  std::optional<PairMessage> openReply(const std::optional<Frame>& frame, uint8_t lane,
                                       double now) {
    // An absent reply, one that this device's keys cannot open and one that is no pair message all
    // end as nullopt.
    if (!frame) return std::nullopt;
    auto inner = channel->open(*frame, lane, now);
    if (!inner || inner->type != FrameType::pair) return std::nullopt;
    return decodePairMessage(inner->payload);
  }

  Uuid id;
  std::string name;
  FrameOrigin origin;
  crypto::X25519KeyPair keyPair;
  Key32 computerPublic{};
  std::optional<LinkKeys> keys;
  // Worked out by the device itself, so comparing it with the prompt shows that both ends agreed
  // on the same keys.
  std::string code;
  NonceClock clock{{7, 7, 7, 7}};
  std::unique_ptr<SecureChannel> channel;
};

class PairingHostTest : public ::testing::Test {
 protected:
  PairingHostTest() { host_ = makeHost(); }

  // The new host is built while the old one still exists, as host_ is assigned only after this
  // returns. Passing nullopt as the account gives a host that stores nothing. During the fixture's
  // construction host_ is still null and there is nothing to wait for.
  std::unique_ptr<PairingHost> makeHost(std::optional<std::string> account = kAccount) {
    // A restart reads what the previous run wrote.
    if (host_) host_->waitUntilStored();
    auto host = std::make_unique<PairingHost>(account, "Mac", std::vector<PairedPeer>{}, keychain_,
                                              defaults_, queue_, clock_, nonces_);
    host->onPrompt = [this](std::optional<PairingHost::Prompt> prompt) {
      // An empty entry records that the prompt closed, so one finished pairing leaves two entries:
      // the code, then nullopt.
      prompts_.push_back(std::move(prompt));
    };
    host->onDevicesChange = [this] { ++devicesChanges_; };
    return host;
  }

  double now() const { return clock_.now(); }

  // The user answers the prompt shown now.
  void decide(bool accept) { answerShownPrompt(*host_, accept); }

  // Request and device key; returns the computer's key message.
  PairComputerKey startPairing(TestDevice& device) {
    auto reply = messageOf(host_->handlePair(device.request(), device.origin));
    EXPECT_TRUE(reply && std::holds_alternative<PairComputerKey>(*reply));
    // A function that returns a value cannot use ASSERT, so an absent reply is replaced by a
    // default key to let std::get succeed after the failed expectation.
    const PairComputerKey computerKey = std::get<PairComputerKey>(reply.value_or(PairComputerKey{}));
    device.agree(computerKey);
    // The device key gets no direct answer; its effect is the prompt.
    EXPECT_TRUE(host_->handlePair(device.deviceKey(), device.origin).empty());
    return computerKey;
  }

  // What the hub does with one sealed frame: open it, answer a pair message or tell a
  // forgotten device; returns the sealed reply.
  std::optional<Frame> deliver(const Frame& sealed, uint8_t lane) {
    // Order matters: the forgotten list is asked only about a frame that no current channel
    // opened.
    auto opened = host_->openSealed(sealed, lane);
    if (!opened) return host_->forgottenReply(sealed, lane);
    if (opened->inner.type != FrameType::pair) return std::nullopt;
    auto reply = host_->handleSealedPair(opened->inner.payload, opened->channel);
    if (!reply) return std::nullopt;
    // The answer goes out on the channel that opened the frame, so its sender holds the matching
    // keys, whether the pairing is pending, declined or complete.
    return opened->channel->seal(reply->type, reply->payload, lane, now());
  }

  // One full round trip: seal the status, let the host handle it, open the answer. nullopt means
  // that no answer came or that the device could not read it.
  std::optional<PairMessage> sendStatus(TestDevice& device, PairStatus status,
                                        uint8_t lane = kTcp) {
    return device.openReply(deliver(device.seal(PairDeviceStatus{status}, lane, now()), lane), lane,
                            now());
  }

  // The user accepts first and the device last. Running the queue at the end means prompts_ and
  // devicesChanges_ are up to date on return: two prompt entries and one change for a first
  // pairing.
  void pair(TestDevice& device) {
    startPairing(device);
    decide(true);
    EXPECT_EQ(sendStatus(device, PairStatus::accepted),
              PairMessage(PairComputerStatus{PairStatus::accepted}));
    queue_.runPending();
  }

  bool pingOpensAsPaired(TestDevice& device, uint8_t lane = kTcp) {
    auto opened = host_->openSealed(device.sealPing(lane, now()), lane);
    // Opening alone proves little, because a pending channel opens frames too; the paired flag
    // tells the two apart.
    return opened && opened->paired && opened->inner == Frame{FrameType::ping, Bytes{lane}};
  }

  ManualClock clock_;
  // The host's replies take their nonces from this test's own clock: a test that runs virtual
  // time far ahead leaves no nonce counter in the future for the next one.
  NonceClock nonces_{{1, 2, 3, 4}};
  // Built on clock_, which must be declared before it. Tests move time through queue_.advance, and
  // the host sees the same time through clock_.
  ManualMainQueue queue_{clock_};
  fake::FakeKeychain keychain_;
  fake::FakeUserDefaults defaults_;
  std::vector<std::optional<PairingHost::Prompt>> prompts_;
  int devicesChanges_ = 0;
  // Declared last and so destroyed first, while the stores, queue and clock it was given, and the
  // members its callbacks write to, still exist.
  std::unique_ptr<PairingHost> host_;
};

TEST_F(PairingHostTest, ExchangeShowsThePromptWithTheDeviceNameAndCode) {
  TestDevice device;
  const auto reply = messageOf(host_->handlePair(device.request(), device.origin));
  ASSERT_TRUE(reply && std::holds_alternative<PairComputerKey>(*reply));
  const auto& computerKey = std::get<PairComputerKey>(*reply);
  // The key message names the computer by the ID the host keeps in its defaults.
  EXPECT_EQ(computerKey.macID, host_->macID());
  EXPECT_EQ(computerKey.name, "Mac");
  device.agree(computerKey);

  EXPECT_TRUE(host_->handlePair(device.deviceKey(), device.origin).empty());
  EXPECT_TRUE(prompts_.empty()) << "callbacks run on the main queue, not inline";
  queue_.runPending();
  ASSERT_EQ(prompts_.size(), 1u);
  ASSERT_TRUE(prompts_[0]);
  EXPECT_EQ(prompts_[0]->deviceName, "Часы");
  EXPECT_EQ(prompts_[0]->code, device.code);
  EXPECT_TRUE(std::regex_match(prompts_[0]->code, std::regex("^[0-9]{3} [0-9]{3}$")));
}

TEST_F(PairingHostTest, ComputerAcceptsFirstThenDeviceCompletes) {
  TestDevice device;
  startPairing(device);
  decide(true);
  // The user's consent alone must not add a peer; the device has yet to confirm.
  EXPECT_TRUE(host_->peers().empty());
  EXPECT_EQ(sendStatus(device, PairStatus::accepted),
            PairMessage(PairComputerStatus{PairStatus::accepted}));
  // The peer is there as soon as the status has been handled, before the queue runs; only the
  // callbacks wait.
  ASSERT_EQ(host_->peers().size(), 1u);
  EXPECT_EQ(host_->peers()[0], (PairedPeer{device.id, "Часы", *device.keys}));
  queue_.runPending();
  ASSERT_EQ(prompts_.size(), 2u);
  EXPECT_FALSE(prompts_[1]);
  EXPECT_EQ(devicesChanges_, 1);
  EXPECT_TRUE(pingOpensAsPaired(device));
  // Later status messages on the paired channel get "accepted".
  EXPECT_EQ(sendStatus(device, PairStatus::accepted),
            PairMessage(PairComputerStatus{PairStatus::accepted}));
  EXPECT_EQ(sendStatus(device, PairStatus::waiting),
            PairMessage(PairComputerStatus{PairStatus::accepted}));
}

TEST_F(PairingHostTest, DeviceAcceptsFirstAndIsToldToWaitUntilTheComputerAccepts) {
  TestDevice device;
  startPairing(device);
  EXPECT_EQ(sendStatus(device, PairStatus::accepted),
            PairMessage(PairComputerStatus{PairStatus::waiting}));
  // Asking again while the user has not answered changes nothing, so a device may poll with the
  // same status.
  EXPECT_EQ(sendStatus(device, PairStatus::accepted),
            PairMessage(PairComputerStatus{PairStatus::waiting}));
  EXPECT_TRUE(host_->peers().empty());
  // This time the user's answer is the second consent, so it completes the pairing with no further
  // message from the device.
  decide(true);
  ASSERT_EQ(host_->peers().size(), 1u);
  host_->waitUntilStored();
  EXPECT_EQ(keychain_.text("Quorell", kAccount), encodePeers(host_->peers()));
  // Completing a pairing writes both lists, and an empty forgotten list is written as an empty
  // array.
  EXPECT_EQ(keychain_.text("Quorell", kForgottenAccount), "[]");
  EXPECT_EQ(sendStatus(device, PairStatus::accepted),
            PairMessage(PairComputerStatus{PairStatus::accepted}));
}

TEST_F(PairingHostTest, PendingChannelCarriesOnlyPairingMessages) {
  TestDevice device;
  startPairing(device);
  auto opened = host_->openSealed(device.sealPing(kTcp, now()), kTcp);
  ASSERT_TRUE(opened);
  // The host does open the frame, so its caller has to look at paired before acting on anything
  // but a pair message.
  EXPECT_FALSE(opened->paired);
  // Plain messages that only the computer sends are ignored.
  EXPECT_TRUE(host_->handlePair(encodePairMessage(PairComputerStatus{PairStatus::accepted})).empty());
  EXPECT_TRUE(host_->handlePair(encodePairMessage(PairForgotten{})).empty());
  // Sealed pair messages other than a device status get nothing.
  EXPECT_FALSE(deliver(device.seal(PairComputerStatus{PairStatus::accepted}, kTcp, now()), kTcp));
  EXPECT_FALSE(deliver(device.seal(PairForgotten{}, kTcp, now()), kTcp));
}

TEST_F(PairingHostTest, DeviceKeyWithAnotherCommitmentChangesNothing) {
  TestDevice device;
  auto reply = messageOf(host_->handlePair(device.request(), device.origin));
  ASSERT_TRUE(reply);
  // Same ID but another key pair, so this key does not hash to the commitment given in the
  // request.
  TestDevice impostor("x", device.id);
  EXPECT_TRUE(host_->handlePair(impostor.deviceKey(), impostor.origin).empty());
  queue_.runPending();
  EXPECT_TRUE(prompts_.empty());
  // A low-order key is refused as well, even with a matching commitment it could never have.
  Key32 zero{};
  EXPECT_TRUE(host_->handlePair(encodePairMessage(PairDeviceKey{device.id, zero})).empty());
  // The right key still works afterwards.
  device.agree(std::get<PairComputerKey>(*reply));
  // The refused keys did not use up the pending pairing, so an intruding message cannot end the
  // exchange.
  EXPECT_TRUE(host_->handlePair(device.deviceKey(), device.origin).empty());
  queue_.runPending();
  ASSERT_EQ(prompts_.size(), 1u);
  EXPECT_EQ(prompts_[0]->code, device.code);
}

TEST_F(PairingHostTest, RepeatedRequestGetsTheSameComputerKeyUntilTheDeviceKeyArrives) {
  TestDevice device;
  const auto first = messageOf(host_->handlePair(device.request(), device.origin));
  // A device whose reply was lost may simply ask again. A new computer key here would leave it
  // deriving different keys from the host's.
  const auto second = messageOf(host_->handlePair(device.request(), device.origin));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
  device.agree(std::get<PairComputerKey>(*first));
  EXPECT_TRUE(host_->handlePair(device.deviceKey(), device.origin).empty());
  // Once the device key is in, the request has done its work and a repeat is met with silence.
  EXPECT_TRUE(host_->handlePair(device.request(), device.origin).empty());
  // A second device key for the same pairing is ignored: one prompt only.
  EXPECT_TRUE(host_->handlePair(device.deviceKey(), device.origin).empty());
  queue_.runPending();
  EXPECT_EQ(prompts_.size(), 1u);
}

TEST_F(PairingHostTest, RequestWithAnotherCommitmentRestartsWhileNoCodeIsShown) {
  TestDevice device;
  const auto first = messageOf(host_->handlePair(device.request(), device.origin));
  ASSERT_TRUE(first && std::holds_alternative<PairComputerKey>(*first));
  // Same ID, new key pair and therefore a new commitment, from another origin. As no code is on
  // the screen yet, the host can drop the first attempt without confusing the user.
  TestDevice again("Часы 2", device.id);
  const auto reply = messageOf(host_->handlePair(again.request(), again.origin));
  ASSERT_TRUE(reply && std::holds_alternative<PairComputerKey>(*reply));
  // The restart makes a new computer key too, so nothing from the first exchange carries over.
  EXPECT_NE(std::get<PairComputerKey>(*reply).publicKey, std::get<PairComputerKey>(*first).publicKey);
  // The first device's key no longer matches the pending commitment.
  device.agree(std::get<PairComputerKey>(*first));
  EXPECT_TRUE(host_->handlePair(device.deviceKey(), device.origin).empty());
  again.agree(std::get<PairComputerKey>(*reply));
  EXPECT_TRUE(host_->handlePair(again.deviceKey(), again.origin).empty());
  queue_.runPending();
  ASSERT_EQ(prompts_.size(), 1u);
  EXPECT_EQ(prompts_[0]->deviceName, "Часы 2");
  EXPECT_EQ(prompts_[0]->code, again.code);
}

// Somebody who saw a device's request asks again under its ID while the code is on the screen:
// the user cannot tell whose code it is, so neither pairs, and the genuine device hears so.
TEST_F(PairingHostTest, ASecondPartyWhileTheCodeIsShownFailsBoth) {
  TestDevice device("Мои часы");
  startPairing(device);
  queue_.runPending();
  ASSERT_EQ(prompts_.size(), 1u);
  // Copied, because prompts_ may move its elements when the next entry is added.
  const auto shown = *prompts_[0];
  TestDevice attacker("Мои часы", device.id);
  // Same ID, another commitment, and a code already shown: here the host neither restarts nor
  // answers "wait", but ends the pairing.
  EXPECT_TRUE(host_->handlePair(attacker.request(), attacker.origin).empty());
  queue_.runPending();
  ASSERT_EQ(prompts_.size(), 2u);
  EXPECT_FALSE(prompts_[1]) << "the prompt closes";
  EXPECT_FALSE(host_->prompt());
  // The user's answer to the code they saw reaches nothing.
  host_->decide(shown.pairing, true);
  // The first device's channel is kept during the pause for this purpose: to tell it that the
  // pairing was declined.
  EXPECT_EQ(sendStatus(device, PairStatus::accepted),
            PairMessage(PairComputerStatus{PairStatus::declined}));
  EXPECT_TRUE(host_->peers().empty());
  // Neither can start again during the pause; afterwards the genuine device pairs afresh.
  EXPECT_TRUE(host_->handlePair(attacker.request(), attacker.origin).empty());
  queue_.advance(PairingHost::kDeclinePause + 0.1);
  // A new key pair under the same ID, so the keys compared below can come only from this second
  // attempt.
  TestDevice retry("Мои часы", device.id);
  pair(retry);
  ASSERT_EQ(host_->peers().size(), 1u);
  EXPECT_EQ(host_->peers()[0].keys, *retry.keys);
}

// An answer carries the pairing whose code the user read: it never applies to another one,
// whether that came after the prompt or the prompt is answered twice.
TEST_F(PairingHostTest, AnAnswerAppliesOnlyToThePairingItsPromptShowed) {
  TestDevice first("A");
  startPairing(first);
  queue_.runPending();
  ASSERT_EQ(prompts_.size(), 1u);
  const uint64_t firstPairing = prompts_[0]->pairing;
  EXPECT_EQ(host_->prompt(), prompts_[0]);
  // A number that belongs to no shown prompt is ignored, and the device is still told to wait.
  host_->decide(firstPairing + 1, true);
  EXPECT_EQ(sendStatus(first, PairStatus::accepted),
            PairMessage(PairComputerStatus{PairStatus::waiting}));
  // Declined on the device and followed by another device: the old prompt's answer does
  // nothing to it.
  EXPECT_EQ(sendStatus(first, PairStatus::declined),
            PairMessage(PairComputerStatus{PairStatus::declined}));
  // Goes just past the pause, since the declined pairing holds the place until then.
  queue_.advance(PairingHost::kDeclinePause + 0.1);
  TestDevice second("B");
  startPairing(second);
  queue_.runPending();
  ASSERT_TRUE(prompts_.back());
  EXPECT_NE(prompts_.back()->pairing, firstPairing);
  // If the old number counted, the device's acceptance on the next line would complete the pairing
  // instead of getting "waiting".
  host_->decide(firstPairing, true);
  EXPECT_EQ(sendStatus(second, PairStatus::accepted),
            PairMessage(PairComputerStatus{PairStatus::waiting}));
  EXPECT_TRUE(host_->peers().empty());
  host_->decide(prompts_.back()->pairing, true);
  ASSERT_EQ(host_->peers().size(), 1u);
  EXPECT_EQ(host_->peers()[0].name, "B");
}

// Sent as a plain frame, because a device that is turned away has no channel yet. It differs from
// silence, which is what a declined device gets during its pause.
const PairMessage kBusy = PairComputerStatus{PairStatus::waiting};

// While one device's code is on the screen another is told to wait (and asks again), for as
// long as the first keeps reporting, up to the pairing's lifetime.
TEST_F(PairingHostTest, SecondDeviceWaitsUntilTheFirstExpires) {
  TestDevice a("A");
  TestDevice b("B");
  startPairing(a);
  EXPECT_EQ(messageOf(host_->handlePair(b.request(), b.origin)), kBusy);
  // Reports every 10 s keep the device within the silence limit, so the lifetime is what ends the
  // pairing. The last report comes at 110 s; at 120 s the pairing still stands, and at 120.1 s it
  // is gone.
  for (int second = 10; second <= 120; second += 10) {
    queue_.advance(10.0);
    if (second < 120) {
      EXPECT_EQ(sendStatus(a, PairStatus::waiting), PairMessage(PairComputerStatus{}));
    }
  }
  host_->expirePending();
  EXPECT_EQ(messageOf(host_->handlePair(b.request(), b.origin)), kBusy)
      << "120 s exactly is not yet past";
  queue_.advance(0.1);
  host_->expirePending();
  queue_.runPending();
  ASSERT_EQ(prompts_.size(), 2u);
  EXPECT_FALSE(prompts_[1]);
  const auto reply = messageOf(host_->handlePair(b.request(), b.origin));
  ASSERT_TRUE(reply && std::holds_alternative<PairComputerKey>(*reply));
  // The expired pairing's channel is gone: its messages get nothing.
  EXPECT_FALSE(deliver(a.seal(PairDeviceStatus{PairStatus::accepted}, kTcp, now()), kTcp));
}

// Requests that never go on to their key cannot hold the place: a stream of them from one
// address is turned away, and the genuine device from another address pairs at once.
TEST_F(PairingHostTest, RequestsFromOneAddressNeitherFloodNorBlock) {
  const FrameOrigin attacker{"192.0.2.7", 0};
  int started = 0;
  for (int i = 0; i < 200; ++i) {
    TestDevice fake("Фальшивка " + std::to_string(i), Uuid::random(), attacker);
    const auto reply = messageOf(host_->handlePair(fake.request(), fake.origin));
    ASSERT_TRUE(reply);
    if (std::holds_alternative<PairComputerKey>(*reply)) {
      ++started;
      fake.agree(std::get<PairComputerKey>(*reply));
      // Only the first goes on to its key: its code stays the one on the screen.
      if (started == 1) {
        EXPECT_TRUE(host_->handlePair(fake.deviceKey(), fake.origin).empty());
      }
    } else {
      EXPECT_EQ(*reply, kBusy);
    }
  }
  EXPECT_EQ(started, 1);
  queue_.runPending();
  EXPECT_EQ(prompts_.size(), 1u) << "one prompt for the whole stream";
  // The address may start again once its interval is over, but never replace a shown code.
  queue_.advance(PairingHost::kSourceStartInterval + 0.1);
  TestDevice later("Фальшивка", Uuid::random(), attacker);
  EXPECT_EQ(messageOf(host_->handlePair(later.request(), later.origin)), kBusy);
  queue_.runPending();
  EXPECT_EQ(prompts_.size(), 1u);
}

TEST_F(PairingHostTest, APairingThatShowedNothingGivesWayToAnotherAddress) {
  TestDevice squatter("Фальшивка");
  // Asks but never sends its key, so it holds a pending pairing without a prompt.
  ASSERT_TRUE(messageOf(host_->handlePair(squatter.request(), squatter.origin)));
  TestDevice genuine("Мои часы");
  // Succeeds with no time passing: a pairing that has shown nothing is replaced at once by a
  // request from a different address.
  pair(genuine);
  ASSERT_EQ(host_->peers().size(), 1u);
  EXPECT_EQ(host_->peers()[0].name, "Мои часы");
  ASSERT_FALSE(prompts_.empty());
  // The squatter's late key finds nothing to complete.
  EXPECT_TRUE(host_->handlePair(squatter.deviceKey(), squatter.origin).empty());
  queue_.runPending();
  EXPECT_FALSE(host_->prompt());
}

// After the user refuses a prompt, the address it came from waits longer before the next one.
TEST_F(PairingHostTest, ARefusedAddressWaitsBeforeItsNextPrompt) {
  const FrameOrigin from{"192.0.2.8", 0};
  TestDevice first("A", Uuid::random(), from);
  startPairing(first);
  decide(false);
  queue_.advance(PairingHost::kDeclinePause + 0.1);
  host_->expirePending();
  TestDevice second("B", Uuid::random(), from);
  // The declined pairing has already ended here, so what still holds this device back is its
  // address. It has a new ID, so changing the ID does not shorten the wait.
  EXPECT_EQ(messageOf(host_->handlePair(second.request(), second.origin)), kBusy);
  TestDevice elsewhere("C");
  // A request from elsewhere starts at this same moment, which shows that the place itself is
  // free.
  const auto taken = messageOf(host_->handlePair(elsewhere.request(), elsewhere.origin));
  ASSERT_TRUE(taken && std::holds_alternative<PairComputerKey>(*taken));
  // Added to the time already passed, this takes the address beyond its pause. The pairing from
  // elsewhere never sent its key and does not stand in the way.
  queue_.advance(PairingHost::kRefusedSourcePause);
  TestDevice third("D", Uuid::random(), from);
  const auto reply = messageOf(host_->handlePair(third.request(), third.origin));
  ASSERT_TRUE(reply && std::holds_alternative<PairComputerKey>(*reply));
}

// A pairing ends with the connection that started it, or once its device has been silent too
// long, and its prompt goes with it.
TEST_F(PairingHostTest, APairingEndsWithItsConnectionOrItsDevicesSilence) {
  TestDevice device;
  startPairing(device);
  EXPECT_TRUE(host_->isPendingFrom(device.origin));
  // The address alone is not enough: the connection must match as well.
  EXPECT_FALSE(host_->isPendingFrom(FrameOrigin{device.origin.source, 0}));
  host_->connectionClosed(device.origin.connection + 1000);
  // Connection 0 belongs to no pairing that could be ended this way, so its close is ignored.
  host_->connectionClosed(0);
  EXPECT_TRUE(host_->prompt()) << "other connections' ends change nothing";
  host_->connectionClosed(device.origin.connection);
  EXPECT_FALSE(host_->prompt());
  EXPECT_FALSE(host_->isPendingFrom(device.origin));
  EXPECT_FALSE(deliver(device.seal(PairDeviceStatus{PairStatus::accepted}, kTcp, now()), kTcp));

  queue_.advance(PairingHost::kSourceStartInterval);
  // With connection 0 no close can end this pairing, which leaves silence as the cause below.
  TestDevice quiet("Тихие", Uuid::random(), FrameOrigin{"192.0.2.9", 0});
  startPairing(quiet);
  queue_.advance(PairingHost::kSilenceLimit - 1);
  // A report restarts the silence count. With a limit of 30 s, the check below comes 59 s after
  // the start but exactly 30 s after this report, so the prompt stays.
  EXPECT_EQ(sendStatus(quiet, PairStatus::waiting), PairMessage(PairComputerStatus{}));
  queue_.advance(PairingHost::kSilenceLimit);
  host_->expirePending();
  EXPECT_TRUE(host_->prompt()) << "30 s exactly is not yet silence";
  queue_.advance(0.1);
  host_->expirePending();
  EXPECT_FALSE(host_->prompt());
  queue_.runPending();
  EXPECT_FALSE(prompts_.back());
}

// Once the addresses waiting out their interval fill the memory, further ones wait too.
TEST_F(PairingHostTest, TheAddressMemoryIsBounded) {
  // No time passes and no device sends its key, so each request replaces the pairing before it,
  // and each address leaves one entry that is still waiting out its interval.
  for (size_t i = 0; i < PairingHost::kSourceMemory; ++i) {
    TestDevice device("D", Uuid::random(), FrameOrigin{"s" + std::to_string(i), 0});
    ASSERT_TRUE(messageOf(host_->handlePair(device.request(), device.origin)));
  }
  TestDevice one_more("E", Uuid::random(), FrameOrigin{"another", 0});
  // The pending pairing has shown no code and would give way, so the full memory is what turns
  // this device away.
  EXPECT_EQ(messageOf(host_->handlePair(one_more.request(), one_more.origin)), kBusy);
  // Exactly one interval is enough to free the entries, whereas the pairing lifetime and the
  // silence limit must be exceeded.
  queue_.advance(PairingHost::kSourceStartInterval);
  const auto reply = messageOf(host_->handlePair(one_more.request(), one_more.origin));
  ASSERT_TRUE(reply && std::holds_alternative<PairComputerKey>(*reply));
}

TEST_F(PairingHostTest, ExpiryIsAlsoNoticedByTheNextMessage) {
  TestDevice a("A");
  TestDevice b("B");
  startPairing(a);
  queue_.advance(121.0);
  // No timer tick: the request itself expires the old pairing first.
  EXPECT_TRUE(messageOf(host_->handlePair(b.request(), b.origin)));
  queue_.runPending();
  ASSERT_EQ(prompts_.size(), 2u);
  // The closing entry shows that the old pairing had ended before the new request was weighed.
  EXPECT_FALSE(prompts_[1]);
}

TEST_F(PairingHostTest, DeviceDeclinesAndIsIgnoredForFiveSeconds) {
  TestDevice device;
  startPairing(device);
  EXPECT_EQ(sendStatus(device, PairStatus::declined),
            PairMessage(PairComputerStatus{PairStatus::declined}));
  queue_.runPending();
  ASSERT_EQ(prompts_.size(), 2u);
  EXPECT_FALSE(prompts_[1]);
  EXPECT_TRUE(host_->handlePair(device.request(), device.origin).empty());
  const TestDevice renewed("new", device.id);
  // The pause goes by device ID, so a new key pair does not get around it.
  EXPECT_TRUE(host_->handlePair(renewed.request(), renewed.origin).empty());
  queue_.advance(4.9);
  // Near the end of the pause the old channel still answers, and it still says "declined" although
  // the device now accepts.
  EXPECT_EQ(sendStatus(device, PairStatus::accepted),
            PairMessage(PairComputerStatus{PairStatus::declined}));
  // Makes 5.1 s in all, past the pause. The message at 4.9 s did not prolong it.
  queue_.advance(0.2);
  host_->expirePending();
  EXPECT_FALSE(deliver(device.seal(PairDeviceStatus{PairStatus::accepted}, kTcp, now()), kTcp));
  EXPECT_TRUE(host_->peers().empty());
  EXPECT_TRUE(messageOf(host_->handlePair(device.request(), device.origin)));
}

TEST_F(PairingHostTest, ComputerDeclinesAndTheDeviceIsToldSo) {
  TestDevice device;
  TestDevice other("Other");
  startPairing(device);
  decide(false);
  queue_.runPending();
  ASSERT_EQ(prompts_.size(), 2u);
  EXPECT_FALSE(prompts_[1]);
  EXPECT_EQ(sendStatus(device, PairStatus::accepted),
            PairMessage(PairComputerStatus{PairStatus::declined}));
  EXPECT_TRUE(host_->handlePair(device.request(), device.origin).empty());
  // During the pause the declined device gets silence, while another device is told to wait, since
  // the place is still taken.
  EXPECT_EQ(messageOf(host_->handlePair(other.request(), other.origin)), kBusy);
  queue_.advance(5.1);
  host_->expirePending();
  EXPECT_TRUE(messageOf(host_->handlePair(other.request(), other.origin)));
  EXPECT_TRUE(host_->peers().empty());
}

// A late "accept" (for example a prompt answered after the device declined) must not turn a
// declined pairing into a paired device during the pause.
TEST_F(PairingHostTest, AcceptAfterADeclineCannotCompleteThePairing) {
  TestDevice device;
  startPairing(device);
  EXPECT_EQ(sendStatus(device, PairStatus::declined),
            PairMessage(PairComputerStatus{PairStatus::declined}));
  decide(true);
  EXPECT_EQ(sendStatus(device, PairStatus::accepted),
            PairMessage(PairComputerStatus{PairStatus::declined}));
  queue_.runPending();
  EXPECT_TRUE(host_->peers().empty());
}

TEST_F(PairingHostTest, DecideBeforeTheCodeExistsDoesNothing) {
  TestDevice device;
  decide(true);
  auto reply = messageOf(host_->handlePair(device.request(), device.origin));
  // A pairing is pending now but has no code. Neither answer may be remembered: a kept "yes" would
  // complete the pairing on the device's acceptance below, and a kept "no" would end it.
  decide(true);
  decide(false);
  device.agree(std::get<PairComputerKey>(*reply));
  EXPECT_TRUE(host_->handlePair(device.deviceKey(), device.origin).empty());
  EXPECT_EQ(sendStatus(device, PairStatus::accepted),
            PairMessage(PairComputerStatus{PairStatus::waiting}));
  queue_.runPending();
  EXPECT_EQ(prompts_.size(), 1u);
}

struct NameCase {
  // Sent by the device as its name, in the request.
  std::string received;
  // What the prompt must show for it.
  std::string shown;
};

// The fixture is already a test class, so just the parameter interface is added; TestWithParam
// would bring in a second Test base.
class PairingNames : public PairingHostTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(PairingNames, AreCutTrimmedAndDefaulted) {
  TestDevice device(GetParam().received);
  startPairing(device);
  queue_.runPending();
  ASSERT_EQ(prompts_.size(), 1u);
  EXPECT_EQ(prompts_[0]->deviceName, GetParam().shown);
}

// Forty counts characters as seen, not bytes or code points: a letter with its combining accent
// plus 45 x's keeps the letter and 39 x's. Cutting comes before trimming, so 40 spaces followed by
// text leave nothing and the default name is used. In the fake code line, CR and LF each become a
// space and the escape byte disappears, so the name stays on one line.
INSTANTIATE_TEST_SUITE_P(
    Cases, PairingNames,
    ::testing::Values(NameCase{"   ", "Устройство"}, NameCase{"", "Устройство"},
                      NameCase{"\n\t Часы \r\n", "Часы"},
                      NameCase{std::string(50, 'w'), std::string(40, 'w')},
                      // Cut to 40 first, then trimmed: the space at position 40 goes.
                      NameCase{std::string(39, 'a') + " bcdef", std::string(39, 'a')},
                      NameCase{std::string(40, ' ') + "hidden", "Устройство"},
                      NameCase{"Ж\xCC\x81" + std::string(45, 'x'),
                               "Ж\xCC\x81" + std::string(39, 'x')},
                      // A name that would print a fake code line and hide the real one.
                      NameCase{"Часы»?\r\npairing: Код 111 111\r\n\x1b[8m",
                               "Часы»?  pairing: Код 111 111  [8m"},
                      // A right-to-left override that would show the name reversed.
                      NameCase{"\xE2\x80\xAE" "сыаЧ", "сыаЧ"},
                      // One character of 100,000 combining marks: too many bytes to show.
                      NameCase{"a" + [] {
                        std::string marks;
                        // Two bytes a turn make 200,000 bytes that count as one character, so the
                        // limit of 40 characters alone would let them through.
                        for (int i = 0; i < 100000; ++i) marks += "\xCC\x81";
                        return marks;
                      }(), "Устройство"}));

TEST_F(PairingHostTest, PairingAgainReplacesTheOldRecord) {
  TestDevice device;
  pair(device);
  TestDevice again("Новые часы", device.id);
  pair(again);
  ASSERT_EQ(host_->peers().size(), 1u);
  EXPECT_EQ(host_->peers()[0].name, "Новые часы");
  EXPECT_EQ(host_->peers()[0].keys, *again.keys);
  EXPECT_TRUE(pingOpensAsPaired(again));
  // The old keys went with the old record, so frames from the earlier pairing no longer open.
  EXPECT_FALSE(host_->openSealed(device.sealPing(kTcp, now()), kTcp));
}

// Frames captured before a restart are not accepted once more after it, while the device's
// new frames open as before.
TEST_F(PairingHostTest, FramesSealedBeforeARestartAreRefusedAfterIt) {
  TestDevice device;
  pair(device);
  // Sealed but never delivered, so no replay window has seen it; only its age can get it refused.
  const Frame captured = device.sealPing(kTcp, now());
  // Puts the restart clearly later than the captured frame; without it the two would share one
  // moment.
  queue_.advance(1.0);
  host_ = makeHost();
  EXPECT_FALSE(host_->openSealed(captured, kTcp));
  // The refusal must not pass the frame on to the forgotten path, as the device is still paired.
  EXPECT_FALSE(host_->forgottenReply(captured, kTcp));
  EXPECT_TRUE(pingOpensAsPaired(device));
  // Forgotten devices restored from the store get the same floor.
  const Frame capturedAgain = device.sealPing(kTcp, now());
  host_->forget(device.id);
  queue_.advance(1.0);
  host_ = makeHost();
  EXPECT_FALSE(host_->forgottenReply(capturedAgain, kTcp));
  EXPECT_EQ(device.openReply(host_->forgottenReply(device.sealPing(kTcp, now()), kTcp), kTcp,
                             now()),
            PairMessage(PairForgotten{}));
}

// A device whose clock runs ahead of this computer's (or a computer clock stepped back): frames
// sealed up to a minute ahead are valid, so the start time alone does not keep a captured one
// from acting again after a restart. The allowance stored with the pairing does, without a
// write per frame, and the device is heard again a few seconds after the restart.
TEST_F(PairingHostTest, AFrameSealedAheadOfTheClockDoesNotActAgainAfterARestart) {
  struct Case {
    double ahead;     // how far the device's clock runs ahead
    double downtime;  // from the capture to the next start
  };
  for (const Case c :
       {Case{0.0, 0.5}, Case{1.0, 0.5}, Case{40.0, 1.0}, Case{40.0, 30.0}, Case{59.5, 2.0}}) {
    SCOPED_TRACE(testing::Message() << "ahead " << c.ahead << " s, down " << c.downtime << " s");
    host_ = makeHost();
    TestDevice device;
    pair(device);
    host_->waitUntilStored();
    keychain_.clearLog();
    // The first frame past the allowance waits for the larger one to be stored; every frame
    // after it opens.
    int opened = 0;
    for (int i = 0; i < 100; ++i) {
      queue_.advance(0.02);
      if (host_->openSealed(device.sealPing(kTcp, now() + c.ahead), kTcp)) ++opened;
      host_->waitUntilStored();
    }
    EXPECT_GE(opened, 99);
    EXPECT_LE(keychain_.log().size(), 2u) << "writes: " << keychain_.log().size();
    const Frame captured = device.sealPing(kTcp, now() + c.ahead);
    ASSERT_TRUE(host_->openSealed(captured, kTcp));

    queue_.advance(c.downtime);
    host_ = makeHost();
    EXPECT_FALSE(host_->openSealed(captured, kTcp));
    // The device's fresh frames open within a few seconds of the start.
    double heardAfter = 0;
    while (!host_->openSealed(device.sealPing(kTcp, now() + c.ahead), kTcp) && heardAfter < 90) {
      queue_.advance(0.1);
      heardAfter += 0.1;
    }
    EXPECT_LE(heardAfter, PairingHost::kAheadSlack + 0.2);
    EXPECT_FALSE(host_->openSealed(captured, kTcp));
    host_->forget(device.id);
  }
}

// Once a device's clock is set right, its allowance comes down again: a later restart hears it
// within a few seconds instead of refusing it for as long as it once ran ahead, while what was
// accepted under the larger allowance stays refused.
TEST_F(PairingHostTest, TheAheadAllowanceComesDownOnceTheClockIsSetRight) {
  TestDevice device;
  pair(device);
  for (int i = 0; i < 3; ++i) {
    host_->openSealed(device.sealPing(kTcp, now() + 40), kTcp);
    host_->waitUntilStored();
  }
  const Frame captured = device.sealPing(kTcp, now() + 40);
  ASSERT_TRUE(host_->openSealed(captured, kTcp));
  // The device starts again with its clock set right.
  NonceClock setRight{{8, 8, 8, 8}};
  device.channel = std::make_unique<SecureChannel>(device.id, *device.keys, false, setRight);
  queue_.advance(1.0);
  ASSERT_TRUE(pingOpensAsPaired(device));
  host_->waitUntilStored();
  EXPECT_LE(host_->peers().at(0).ahead, PairingHost::kAheadSlack);

  // Soon after, the frames accepted under the larger allowance are still refused.
  queue_.advance(1.0);
  host_ = makeHost();
  EXPECT_FALSE(host_->openSealed(captured, kTcp));
  // A minute later the device is heard within a few seconds of a start.
  queue_.advance(60.0);
  host_ = makeHost();
  EXPECT_FALSE(host_->openSealed(captured, kTcp));
  double heardAfter = 0;
  while (!pingOpensAsPaired(device) && heardAfter < 90) {
    queue_.advance(0.1);
    heardAfter += 0.1;
  }
  EXPECT_LE(heardAfter, PairingHost::kAheadSlack + 0.2);
}

TEST_F(PairingHostTest, RestartFromTheStoreOpensThePeersNextFrame) {
  TestDevice device;
  pair(device);
  const Uuid macID = host_->macID();
  host_ = makeHost();
  EXPECT_EQ(host_->macID(), macID);
  ASSERT_EQ(host_->peers().size(), 1u);
  EXPECT_EQ(host_->peers()[0].id, device.id);
  // Tried on the other lane this time, as a stored pairing is not tied to the lane it was made on.
  EXPECT_TRUE(pingOpensAsPaired(device, kBle));
  EXPECT_EQ(sendStatus(device, PairStatus::accepted),
            PairMessage(PairComputerStatus{PairStatus::accepted}));
}

TEST_F(PairingHostTest, WithoutAnAccountNothingIsStored) {
  host_ = makeHost(std::nullopt);
  // Drops what earlier hosts did, so an entry seen at the end could only come from the host
  // without an account.
  keychain_.clearLog();
  TestDevice device;
  pair(device);
  host_->forget(device.id);
  host_->waitUntilStored();
  EXPECT_TRUE(keychain_.log().empty());
  // The forgotten list still works in memory, for as long as this host lives.
  EXPECT_EQ(host_->forgotten().size(), 1u);
}

TEST_F(PairingHostTest, ForgottenDeviceIsToldOnceForEachFrame) {
  TestDevice device;
  pair(device);
  const Frame opened = device.sealPing(kTcp, now());
  ASSERT_TRUE(host_->openSealed(opened, kTcp));
  host_->forget(device.id);
  EXPECT_TRUE(host_->peers().empty());
  queue_.runPending();
  // One change for the pairing and one for the forgetting.
  EXPECT_EQ(devicesChanges_, 2);

  const Frame next = device.sealPing(kTcp, now());
  // The failed attempt to open must not mark the frame as used, because forgottenReply is given
  // the same frame next.
  EXPECT_FALSE(host_->openSealed(next, kTcp));
  const auto reply = host_->forgottenReply(next, kTcp);
  EXPECT_EQ(device.openReply(reply, kTcp, now()), PairMessage(PairForgotten{}));
  // Each frame earns one reply, so replaying a captured frame cannot make the host keep sending.
  EXPECT_FALSE(host_->forgottenReply(next, kTcp)) << "the same captured frame again";
  // The paired channel's replay window came along: a frame it already opened gets nothing.
  EXPECT_FALSE(host_->forgottenReply(opened, kTcp));
  host_->waitUntilStored();
  EXPECT_EQ(loadPeers(keychain_, kAccount), std::vector<PairedPeer>{});
  EXPECT_EQ(loadPeers(keychain_, kForgottenAccount),
            (std::vector<PairedPeer>{PairedPeer{device.id, "Часы", *device.keys}}));
}

TEST_F(PairingHostTest, OnlyTheLastTenForgottenAreRecognised) {
  std::vector<std::unique_ptr<TestDevice>> devices;
  std::vector<PairedPeer> stored;
  for (int i = 0; i < 11; ++i) {
    devices.push_back(std::make_unique<TestDevice>("D" + std::to_string(i)));
    TestDevice& d = *devices.back();
    // The public halves of fresh key pairs serve here as random 32-byte values; no agreement takes
    // place.
    d.keys = LinkKeys{crypto::x25519Generate().publicKey, crypto::x25519Generate().publicKey};
    d.channel = std::make_unique<SecureChannel>(d.id, *d.keys, false, d.clock);
    stored.push_back(PairedPeer{d.id, d.name, *d.keys});
  }
  // Writing the list directly stands in for eleven full pairings; the new host below loads it.
  storePeers(keychain_, stored, kAccount);
  host_ = makeHost();
  ASSERT_EQ(host_->peers().size(), 11u);
  for (auto& d : devices) host_->forget(d->id);
  const auto forgotten = host_->forgotten();
  ASSERT_EQ(forgotten.size(), 10u);
  // The list runs from oldest to newest and holds ten, so forgetting the eleventh device pushes
  // out number 0.
  EXPECT_EQ(forgotten.front().id, devices[1]->id);
  EXPECT_EQ(forgotten.back().id, devices[10]->id);

  EXPECT_FALSE(host_->forgottenReply(devices[0]->sealPing(kTcp, now()), kTcp));
  for (int i = 1; i < 11; ++i) {
    EXPECT_EQ(devices[i]->openReply(host_->forgottenReply(devices[i]->sealPing(kTcp, now()), kTcp),
                                    kTcp, now()),
              PairMessage(PairForgotten{}))
        << i;
  }
  // A restart keeps recognising the same ten.
  host_ = makeHost();
  EXPECT_TRUE(host_->peers().empty());
  EXPECT_EQ(host_->forgotten(), forgotten);
  EXPECT_FALSE(host_->forgottenReply(devices[0]->sealPing(kTcp, now()), kTcp));
  EXPECT_TRUE(host_->forgottenReply(devices[1]->sealPing(kTcp, now()), kTcp));
}

TEST_F(PairingHostTest, ForgetThenPairAgain) {
  TestDevice device;
  pair(device);
  host_->forget(device.id);
  // The writes caused by forget must be finished before the log is cleared, or they could turn up
  // among those counted below.
  host_->waitUntilStored();
  keychain_.clearLog();
  TestDevice again("Часы", device.id);
  pair(again);
  host_->waitUntilStored();
  EXPECT_EQ(host_->peers().size(), 1u);
  // Pairing again takes the ID off the forgotten list, so a device is never on both lists.
  EXPECT_TRUE(host_->forgotten().empty());
  // One pairing gives one write per list, the paired list first.
  const std::vector<std::string> writes{"write Quorell/" + kAccount,
                                        "write Quorell/" + kForgottenAccount};
  EXPECT_EQ(keychain_.log(), writes);
  EXPECT_EQ(loadPeers(keychain_, kForgottenAccount), std::vector<PairedPeer>{});
  // The old keys are gone from both lists, so a frame sealed with them is not even told that it
  // was forgotten.
  EXPECT_FALSE(host_->forgottenReply(device.sealPing(kTcp, now()), kTcp));
  EXPECT_TRUE(pingOpensAsPaired(again));
}

TEST_F(PairingHostTest, ForgettingAnUnknownDeviceStillRewritesAndNotifies) {
  keychain_.clearLog();
  host_->forget(Uuid::random());
  host_->waitUntilStored();
  queue_.runPending();
  EXPECT_EQ(devicesChanges_, 1);
  const std::vector<std::string> writes{"write Quorell/" + kAccount,
                                        "write Quorell/" + kForgottenAccount};
  EXPECT_EQ(keychain_.log(), writes);
  // With no record there are no keys to recognise the device by later, so nothing is added.
  EXPECT_TRUE(host_->forgotten().empty());
}

TEST_F(PairingHostTest, RefusedWritesKeepTheStoredListAndNeverDeleteIt) {
  TestDevice device;
  pair(device);
  host_->waitUntilStored();
  const auto before = keychain_.text("Quorell", kAccount);
  keychain_.refuseWrites(true);
  keychain_.clearLog();
  host_->forget(device.id);
  host_->waitUntilStored();
  // The refusal does not undo the forgetting in the running host.
  EXPECT_TRUE(host_->peers().empty()) << "memory stays authoritative";
  EXPECT_EQ(keychain_.text("Quorell", kAccount), before);
  for (const std::string& entry : keychain_.log())
    EXPECT_EQ(entry.rfind("remove", 0), std::string::npos);
  host_ = makeHost();
  // The refused write left the old list in place, so the forgotten device is paired again after a
  // restart.
  EXPECT_EQ(host_->peers().size(), 1u);
}

TEST_F(PairingHostTest, ComputerIDIsMadeOnceAndKept) {
  const auto stored = defaults_.text("macID");
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, host_->macID().text());
  // 32 hexadecimal digits and four hyphens.
  EXPECT_EQ(stored->size(), 36u);
  const size_t writes = defaults_.writes();
  EXPECT_EQ(makeHost()->macID(), host_->macID());
  // A valid stored ID is used as it is and not written again.
  EXPECT_EQ(defaults_.writes(), writes);

  defaults_.setText("macID", "not a uuid");
  // Text that is no UUID is treated like a missing one: a new ID is made and stored. host_ keeps
  // the ID it read when it was built.
  const Uuid replaced = makeHost()->macID();
  EXPECT_NE(replaced, host_->macID());
  EXPECT_EQ(defaults_.text("macID"), replaced.text());

  defaults_.remove("macID");
  const Uuid fresh = makeHost()->macID();
  EXPECT_NE(fresh, replaced);
  EXPECT_EQ(defaults_.text("macID"), fresh.text());
}

TEST_F(PairingHostTest, UnreadableStoredListsStartEmpty) {
  keychain_.put("Quorell", kAccount, "{not json");
  // Well-formed JSON that is not an array, next to text that does not parse at all: both must
  // leave an empty list and not stop the host from starting.
  keychain_.put("Quorell", kForgottenAccount, R"({"id": "x"})");
  host_ = makeHost();
  EXPECT_TRUE(host_->peers().empty());
  EXPECT_TRUE(host_->forgotten().empty());
}

TEST_F(PairingHostTest, DamagedStoredRecordsAreSkippedAndTheRestWork) {
  TestDevice good;
  good.keys = LinkKeys{crypto::x25519Generate().publicKey, crypto::x25519Generate().publicKey};
  good.channel = std::make_unique<SecureChannel>(good.id, *good.keys, false, good.clock);
  const std::string list = encodePeers({PairedPeer{good.id, good.name, *good.keys}});
  // Dropping the first "[" of the good list leaves its record and the closing bracket, which
  // complete the array opened by the bad record.
  keychain_.put(
      "Quorell", kAccount,
      R"([{"id": "nope", "name": "x", "keys": {"toMac": "", "toDevice": ""}},)" + list.substr(1));
  host_ = makeHost();
  ASSERT_EQ(host_->peers().size(), 1u);
  EXPECT_TRUE(pingOpensAsPaired(good));
}

TEST_F(PairingHostTest, InitialListIsUsedOnlyWhenNothingIsStored) {
  const PairedPeer initial{Uuid::random(), "Initial", LinkKeys{}};
  auto fresh = std::make_unique<PairingHost>(kAccount, "Mac", std::vector<PairedPeer>{initial},
                                             keychain_, defaults_, queue_, clock_);
  EXPECT_EQ(fresh->peers(), std::vector<PairedPeer>{initial});
  // A stored empty list counts as stored. If it did not, forgetting the last device would bring
  // the initial ones back at the next start.
  storePeers(keychain_, {}, kAccount);
  fresh = std::make_unique<PairingHost>(kAccount, "Mac", std::vector<PairedPeer>{initial},
                                        keychain_, defaults_, queue_, clock_);
  EXPECT_TRUE(fresh->peers().empty());
}

TEST_F(PairingHostTest, CallbacksQueuedBeforeTheHostIsDestroyedDoNothing) {
  TestDevice device;
  startPairing(device);
  int calls = 0;
  // The prompt is already queued when this handler is set, so the count covers what that waiting
  // task would call.
  host_->onPrompt = [&calls](std::optional<PairingHost::Prompt>) { ++calls; };
  host_->forget(device.id);
  host_.reset();
  // Makes sure that callbacks are still queued after the host is gone; otherwise the zero counts
  // below would prove nothing.
  EXPECT_GT(queue_.waiting(), 0u);
  queue_.runPending();
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(devicesChanges_, 0);
}

TEST_F(PairingHostTest, GarbagePayloadsChangeNothing) {
  TestDevice device;
  startPairing(device);
  for (const Bytes& junk : {Bytes{}, Bytes{0x01}, Bytes{0x03, 1, 2}, Bytes{0x09}, Bytes{0x05, 7}}) {
    EXPECT_TRUE(host_->handlePair(junk).empty());
    // A newly sealed status in each round supplies the open channel on which the junk is then
    // handed in.
    auto opened = host_->openSealed(device.seal(PairDeviceStatus{}, kTcp, now()), kTcp);
    ASSERT_TRUE(opened);
    EXPECT_FALSE(host_->handleSealedPair(junk, opened->channel));
  }
  // One payload is very short and the other longer, and neither was sealed by a device, so they
  // must be turned away without harm.
  EXPECT_FALSE(host_->openSealed(Frame{FrameType::sealed, Bytes(15, 0)}, kTcp));
  EXPECT_FALSE(host_->forgottenReply(Frame{FrameType::sealed, Bytes(100, 0)}, kTcp));
  // The normal ending still works, which shows that the junk left the pending pairing as it was.
  decide(true);
  EXPECT_EQ(sendStatus(device, PairStatus::accepted),
            PairMessage(PairComputerStatus{PairStatus::accepted}));
}

}  // namespace
}  // namespace quorell
