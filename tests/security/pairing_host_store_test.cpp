// The pairing host over stores that are slow or answer late: the keychain is written off the
// host's lock by a writer of its own, and devices from a store that answered after the start
// join the running host.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <thread>

#include "platform/base/crypto.hpp"
#include "platform/doubles/manual_main_queue.hpp"
#include "platform/secrets/migrating_keychain.hpp"
#include "security/pairing_crypto.hpp"
#include "security/pairing_host.hpp"
#include "support/fake_stores.hpp"
#include "support/temp_directory.hpp"
#include "support/test_values.hpp"

namespace quorell {
namespace {

const std::string kStoreAccount = "macDevices";
const std::string kStoreForgottenAccount = "macDevicesForgotten";

// A companion device reduced to what these tests need: pairing and sealing pings.
struct StoreTestDevice {
  // `alreadyPaired`: a device whose keys are already stored somewhere.
  explicit StoreTestDevice(std::string deviceName, bool alreadyPaired = false)
      : name(std::move(deviceName)) {
    static uint64_t connection = 0;
    ++connection;
    origin = FrameOrigin{"10.9.0." + std::to_string(connection), connection};
    if (!alreadyPaired) return;
    keys = LinkKeys{crypto::x25519Generate().publicKey, crypto::x25519Generate().publicKey};
    channel = std::make_unique<SecureChannel>(id, *keys, false, clock);
  }
  PairedPeer record() const { return PairedPeer{id, name, *keys}; }

  Frame ping(double now) { return channel->seal(FrameType::ping, Bytes{kTcp}, kTcp, now); }

  // Runs the exchange up to the point where the device has accepted and waits for the computer.
  void exchange(PairingHost& host, double now) {
    auto computerKey = decodePairMessage(
        host.handlePair(encodePairMessage(PairRequest{crypto::sha256(keyPair.publicKey), id, name}),
                        origin)
            .at(0)
            .payload);
    ASSERT_TRUE(computerKey && std::holds_alternative<PairComputerKey>(*computerKey));
    const auto secret =
        crypto::x25519Agree(keyPair.privateKey, std::get<PairComputerKey>(*computerKey).publicKey);
    keys = deriveLinkKeys(*secret, keyPair.publicKey, std::get<PairComputerKey>(*computerKey).publicKey);
    channel = std::make_unique<SecureChannel>(id, *keys, false, clock);
    ASSERT_TRUE(
        host.handlePair(encodePairMessage(PairDeviceKey{id, keyPair.publicKey}), origin).empty());
    auto opened = host.openSealed(
        channel->seal(FrameType::pair, encodePairMessage(PairDeviceStatus{PairStatus::accepted}),
                      kTcp, now),
        kTcp);
    ASSERT_TRUE(opened);
    host.handleSealedPair(opened->inner.payload, opened->channel);
  }
  // The whole pairing: the user accepts the code last, which completes it.
  void pair(PairingHost& host, double now) {
    exchange(host, now);
    answerShownPrompt(host, true);
  }

  Uuid id = Uuid::random();
  std::string name;
  FrameOrigin origin;
  crypto::X25519KeyPair keyPair = crypto::x25519Generate();
  std::optional<LinkKeys> keys;
  NonceClock clock{{9, 9, 9, 9}};
  std::unique_ptr<SecureChannel> channel;
};

bool opensAsPaired(PairingHost& host, StoreTestDevice& device, double now) {
  auto opened = host.openSealed(device.ping(now), kTcp);
  return opened && opened->paired;
}

// A store whose writes wait until the test opens it, as a locked keyring waits for its password.
class GatedKeychain final : public Keychain {
 public:
  std::optional<Bytes> read(const std::string& s, const std::string& a) override {
    return store.read(s, a);
  }
  bool write(const std::string& s, const std::string& a, ByteView data) override {
    {
      std::unique_lock guard(lock_);
      ++writesStarted_;
      changed_.notify_all();
      changed_.wait(guard, [this] { return open_; });
    }
    return store.write(s, a, data);
  }
  bool remove(const std::string& s, const std::string& a) override { return store.remove(s, a); }

  void waitForAWrite() {
    std::unique_lock guard(lock_);
    changed_.wait(guard, [this] { return writesStarted_ > 0; });
  }
  void open() {
    std::lock_guard guard(lock_);
    open_ = true;
    changed_.notify_all();
  }

  fake::FakeKeychain store;

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  int writesStarted_ = 0;
  bool open_ = false;
};

// Runs `step` on a thread of its own and tells whether it returned while the store still holds
// its writes. The time limit only ends a failing run (which would otherwise wait forever on the
// closed store); a passing step returns without waiting for the store at all.
bool returnsWhileTheStoreWaits(const std::function<void()>& step, GatedKeychain& store) {
  std::promise<void> done;
  auto finished = done.get_future();
  std::thread runner([&] {
    step();
    done.set_value();
  });
  const bool returned = finished.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  if (!returned) store.open();
  runner.join();
  return returned;
}

class PairingHostStoreTest : public ::testing::Test {
 protected:
  std::unique_ptr<PairingHost> makeHost(Keychain& keychain) {
    return std::make_unique<PairingHost>(kStoreAccount, "Mac", std::vector<PairedPeer>{}, keychain,
                                         defaults_, queue_, clock_);
  }

  ManualClock clock_;
  ManualMainQueue queue_{clock_};
  fake::FakeUserDefaults defaults_;
};

TEST_F(PairingHostStoreTest, ASlowStoreHoldsUpNeitherTheMainThreadNorTheLinkThreads) {
  GatedKeychain keychain;
  auto host = makeHost(keychain);
  StoreTestDevice first("Первые");
  first.exchange(*host, clock_.now());
  // The user's answer completes the pairing on the main thread, which hands the lists over.
  ASSERT_TRUE(returnsWhileTheStoreWaits([&] { answerShownPrompt(*host, true); }, keychain));
  keychain.waitForAWrite();
  // While that write waits, link threads open frames and start pairings.
  StoreTestDevice second("Вторые");
  EXPECT_TRUE(returnsWhileTheStoreWaits(
      [&] {
        EXPECT_TRUE(opensAsPaired(*host, first, clock_.now()));
        second.exchange(*host, clock_.now());
        EXPECT_TRUE(host->prompt());
      },
      keychain));
  keychain.open();
  host->waitUntilStored();
  EXPECT_EQ(loadPeers(keychain.store, kStoreAccount), std::vector<PairedPeer>{first.record()});
}

// Lists made while a write waits replace each other; destruction writes the latest, paired list
// first, so a change made just before quit is kept.
TEST_F(PairingHostStoreTest, DestructionWritesTheLatestListsInOrder) {
  GatedKeychain keychain;
  auto host = makeHost(keychain);
  StoreTestDevice a("A");
  StoreTestDevice b("B");
  ASSERT_TRUE(returnsWhileTheStoreWaits(
      [&] {
        a.pair(*host, clock_.now());
        keychain.waitForAWrite();
        host->forget(a.id);
        clock_.advance(PairingHost::kSourceStartInterval);
        b.pair(*host, clock_.now());
      },
      keychain));
  keychain.store.clearLog();
  keychain.open();
  host.reset();
  // The first lists (A paired) finish, then only the latest: the forgetting alone is never
  // written on its own.
  const std::vector<std::string> writes{
      "write Quorell/" + kStoreAccount, "write Quorell/" + kStoreForgottenAccount,
      "write Quorell/" + kStoreAccount, "write Quorell/" + kStoreForgottenAccount};
  EXPECT_EQ(keychain.store.log(), writes);
  EXPECT_EQ(loadPeers(keychain.store, kStoreAccount), std::vector<PairedPeer>{b.record()});
  EXPECT_EQ(loadPeers(keychain.store, kStoreForgottenAccount), std::vector<PairedPeer>{a.record()});
}

// The Secret Service holds device A but does not answer at this start. A is not "unknown" for
// long: once the service answers, A joins the running host and its frames open, and a device
// paired meanwhile stays paired.
TEST_F(PairingHostStoreTest, DevicesFromAStoreThatAnswersLaterJoinTheRunningHost) {
  TempDirectory temp;
  fake::FakeKeychain service;
  fake::FakeKeychain file;
  bool answers = false;
  ASSERT_TRUE(StoreMarker(temp.path()).write(KeyStore::secretService));
  StoreTestDevice a("A", true);
  StoreTestDevice forgottenOne("F", true);
  service.put("Quorell", kStoreAccount, encodePeers({a.record()}));
  service.put("Quorell", kStoreForgottenAccount, encodePeers({forgottenOne.record()}));

  struct Borrowed final : Keychain {
    explicit Borrowed(fake::FakeKeychain& to) : store(to) {}
    std::optional<Bytes> read(const std::string& s, const std::string& c) override {
      return store.read(s, c);
    }
    bool write(const std::string& s, const std::string& c, ByteView d) override {
      return store.write(s, c, d);
    }
    bool remove(const std::string& s, const std::string& c) override { return store.remove(s, c); }
    fake::FakeKeychain& store;
  };
  MigratingKeychain keychain(
      std::make_unique<Borrowed>(service), std::make_unique<Borrowed>(file),
      StoreMarker(temp.path()),
      MigratingKeychain::Merged{"Quorell",
                                {kStoreAccount, kStoreForgottenAccount},
                                [](const StoredItems& preferred, const StoredItems& other) {
                                  return mergeStoredItems(kStoreAccount, preferred, other);
                                }},
      [&answers] { return answers; }, queue_, [](std::function<void()> task) { task(); });
  auto host = makeHost(keychain);
  int devicesChanges = 0;
  host->onDevicesChange = [&devicesChanges] { ++devicesChanges; };
  EXPECT_FALSE(opensAsPaired(*host, a, clock_.now()));

  StoreTestDevice meanwhile("Тем временем");
  meanwhile.pair(*host, clock_.now());
  host->waitUntilStored();
  EXPECT_EQ(loadPeers(file, kStoreAccount), std::vector<PairedPeer>{meanwhile.record()});

  answers = true;
  queue_.advance(MigratingKeychain::kFirstRetry);
  queue_.runPending();
  EXPECT_EQ(host->peers(), (std::vector<PairedPeer>{meanwhile.record(), a.record()}));
  EXPECT_EQ(host->forgotten(), std::vector<PairedPeer>{forgottenOne.record()});
  EXPECT_GE(devicesChanges, 2);
  EXPECT_TRUE(opensAsPaired(*host, a, clock_.now()));
  EXPECT_TRUE(opensAsPaired(*host, meanwhile, clock_.now()));
  EXPECT_TRUE(host->forgottenReply(forgottenOne.ping(clock_.now()), kTcp))
      << "a device forgotten in the late store is told so";
  host->waitUntilStored();
  EXPECT_EQ(loadPeers(service, kStoreAccount),
            (std::vector<PairedPeer>{meanwhile.record(), a.record()}));
  EXPECT_EQ(file.text("Quorell", kStoreAccount), std::nullopt);
}

TEST(PairingHostMergeStored, KnownDevicesKeepTheirRecordAndForgottenOnesJoinAsTheOldest) {
  ManualClock clock;
  ManualMainQueue queue{clock};
  fake::FakeKeychain keychain;
  fake::FakeUserDefaults defaults;
  StoreTestDevice kept("Kept", true);
  StoreTestDevice gone("Gone", true);
  keychain.put("Quorell", kStoreAccount, encodePeers({kept.record()}));
  keychain.put("Quorell", kStoreForgottenAccount, encodePeers({gone.record()}));
  PairingHost host(kStoreAccount, "Mac", {}, keychain, defaults, queue, clock);

  PairedPeer keptElsewhere = kept.record();
  keptElsewhere.keys.toMac = filled(1);
  StoreTestDevice older("Older", true);
  StoreTestDevice added("Added", true);
  PairedPeer goneElsewhere = gone.record();
  goneElsewhere.name = "paired in the other store";
  host.mergeStored({keptElsewhere, added.record(), goneElsewhere}, {older.record()});

  EXPECT_EQ(host.peers(), (std::vector<PairedPeer>{kept.record(), added.record()}));
  EXPECT_EQ(host.forgotten(), (std::vector<PairedPeer>{older.record(), gone.record()}));
  EXPECT_TRUE(opensAsPaired(host, kept, clock.now()));
  EXPECT_TRUE(opensAsPaired(host, added, clock.now()));
  host.waitUntilStored();
  EXPECT_EQ(loadPeers(keychain, kStoreAccount), host.peers());
  EXPECT_EQ(loadPeers(keychain, kStoreForgottenAccount), host.forgotten());
}

}  // namespace
}  // namespace quorell
