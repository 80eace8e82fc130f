// The keychain over the Secret Service and the file store: both are read and merged at start,
// the paired devices move into the Secret Service once it answers (at start or later, asked
// again in virtual time), and nothing is deleted before its copy is verified.
#include "platform/secrets/migrating_keychain.hpp"

#include <gtest/gtest.h>

#include "platform/base/crypto.hpp"
#include "platform/doubles/manual_main_queue.hpp"
#include "security/paired_peer.hpp"
#include "support/fake_stores.hpp"
#include "support/temp_directory.hpp"

namespace quorell {
namespace {

const std::string kMigrationAccount = "macDevices";
const std::string kMigrationForgotten = "macDevicesForgotten";

// A store the test keeps across starts; it can also accept writes and keep nothing, as a
// keyring that loses what it was given.
class ForwardingKeychain final : public Keychain {
 public:
  // Both arguments are kept as references: the store and the flag must outlive this object, and
  // the flag is looked at on each write.
  ForwardingKeychain(fake::FakeKeychain& store, const bool& losesWrites)
      : store_(store), losesWrites_(losesWrites) {}
  std::optional<Bytes> read(const std::string& s, const std::string& a) override {
    return store_.read(s, a);
  }
  bool write(const std::string& s, const std::string& a, ByteView data) override {
    // With the flag set, the write reports success without reaching the store, so only reading
    // back can reveal the loss.
    return losesWrites_ || store_.write(s, a, data);
  }
  bool remove(const std::string& s, const std::string& a) override { return store_.remove(s, a); }

 private:
  fake::FakeKeychain& store_;
  const bool& losesWrites_;
};

// Keys are generated on each call, so passing an existing ID yields the same device with different
// keys.
PairedPeer devicePeer(const std::string& name, Uuid id = Uuid::random()) {
  return PairedPeer{
      id, name, LinkKeys{crypto::x25519Generate().publicKey, crypto::x25519Generate().publicKey}};
}

class MigratingKeychainTest : public ::testing::Test {
 protected:
  // Stands for one program start over stores that belong to the fixture. Arrange items, marker and
  // flags first, because the merge and the move have already happened when this returns, if the
  // probe answers. The probe reads answers_ each time it is asked, so a test can flip it later,
  // and the task runner calls its task on the spot, so a retry has finished when queue_.advance
  // returns.
  std::unique_ptr<MigratingKeychain> start() {
    auto keychain = std::make_unique<MigratingKeychain>(
        std::make_unique<ForwardingKeychain>(service_, serviceLosesWrites_),
        std::make_unique<ForwardingKeychain>(file_, fileLosesWrites_), StoreMarker(temp_.path()),
        MigratingKeychain::Merged{"Quorell",
                                  {kMigrationAccount, kMigrationForgotten},
                                  [](const StoredItems& preferred, const StoredItems& other) {
                                    return mergeStoredItems(kMigrationAccount, preferred, other);
                                  }},
        [this] {
          ++probes_;
          return answers_;
        },
        queue_, [](std::function<void()> task) { task(); });
    // Watching begins after construction, so a move made at start is not counted in storeChanges_.
    // The handle stays in the fixture and outlives the keychain, which the tests hold as a local.
    watch_ = keychain->watchStores([this] { ++storeChanges_; });
    return keychain;
  }

  static void put(fake::FakeKeychain& store, const std::string& account,
                  const std::vector<PairedPeer>& peers) {
    store.put("Quorell", account, encodePeers(peers));
  }
  // Takes the interface, so the same check works on the merged view and on either store alone. No
  // list gives nullopt, which differs from a stored list with no devices.
  static std::optional<std::vector<PairedPeer>> listIn(Keychain& store,
                                                       const std::string& account) {
    return loadPeers(store, account);
  }
  // A new StoreMarker for each call reports what was persisted, not what some earlier object
  // remembers.
  std::optional<KeyStore> marker() const { return StoreMarker(temp_.path()).read(); }

  TempDirectory temp_;
  ManualClock clock_;
  // Must follow clock_, which it is built from; members are initialised in the order they are
  // declared.
  ManualMainQueue queue_{clock_};
  fake::FakeKeychain service_;
  fake::FakeKeychain file_;
  bool serviceLosesWrites_ = false;
  bool fileLosesWrites_ = false;
  bool answers_ = true;
  int probes_ = 0;
  int storeChanges_ = 0;
  std::shared_ptr<void> watch_;
  const PairedPeer a_ = devicePeer("A");
  // Takes its ID from a_, so it has to be declared after it.
  const PairedPeer aRepaired_ = devicePeer("A again", a_.id);
  const PairedPeer b_ = devicePeer("B");
};

// A store's item in a case: nullopt for none, "!" for a damaged one, else devices by letter
// ("a" is device A paired again: A's ID with other keys).
using ListSpec = std::optional<std::string>;

// One starting state of both stores and the lists expected after a start. The marker names the
// store whose items win a conflict; without one, the file's items win.
struct MergeCase {
  std::string name;
  std::optional<KeyStore> marker;
  // In the cases {} means no item, while "" means a stored list that is empty.
  ListSpec filePeers, servicePeers;
  ListSpec fileForgotten, serviceForgotten;
  std::string peers, forgotten;  // expected, "-" when no list at all
};

class StoredListMerge : public MigratingKeychainTest,
                        public ::testing::WithParamInterface<MergeCase> {
 protected:
  // 'A' and 'a' are the same device with its first and its later keys; any other letter gives b_.
  std::vector<PairedPeer> devices(const std::string& letters) const {
    std::vector<PairedPeer> list;
    for (char letter : letters)
      list.push_back(letter == 'A' ? a_ : letter == 'a' ? aRepaired_ : b_);
    return list;
  }
  void arrange(fake::FakeKeychain& store, const std::string& account, const ListSpec& spec) {
    if (!spec) return;
    if (*spec == "!")
      store.put("Quorell", account, "[{\"id\": ");
    else
      put(store, account, devices(*spec));
  }
  std::optional<std::vector<PairedPeer>> expected(const std::string& spec) const {
    if (spec == "-") return std::nullopt;
    return devices(spec);
  }
};

TEST_P(StoredListMerge, BothStoresAreReadMergedAndMovedIntoTheSecretService) {
  const MergeCase& c = GetParam();
  if (c.marker) {
    ASSERT_TRUE(StoreMarker(temp_.path()).write(*c.marker));
  }
  arrange(file_, kMigrationAccount, c.filePeers);
  arrange(service_, kMigrationAccount, c.servicePeers);
  arrange(file_, kMigrationForgotten, c.fileForgotten);
  arrange(service_, kMigrationForgotten, c.serviceForgotten);

  auto keychain = start();
  EXPECT_EQ(listIn(*keychain, kMigrationAccount), expected(c.peers));
  EXPECT_EQ(listIn(*keychain, kMigrationForgotten), expected(c.forgotten));
  EXPECT_EQ(keychain->storeInUse(), KeyStore::secretService);
  EXPECT_EQ(listIn(service_, kMigrationAccount), expected(c.peers));
  EXPECT_EQ(listIn(service_, kMigrationForgotten), expected(c.forgotten));
  EXPECT_EQ(file_.text("Quorell", kMigrationAccount), std::nullopt);
  EXPECT_EQ(file_.text("Quorell", kMigrationForgotten), std::nullopt);
  EXPECT_EQ(marker(), KeyStore::secretService);
}

constexpr auto kService = KeyStore::secretService;
constexpr auto kFile = KeyStore::file;

// Fields run: name, marker, file peers, service peers, file forgotten, service forgotten, then the
// expected peers and forgotten. In DisjointPeersPreferredFirst the marker names the service, so
// its B comes before the file's A and gives "BA". In ForgottenInPreferredStaysForgotten the
// preferred file has forgotten A, so of the service's "AB" only B joins. In
// PairedAgainInPreferredLeavesForgotten the file holds A with new keys, which overrides the
// service's older record of forgetting it.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoredListMerge,
    ::testing::Values(
        MergeCase{"OnlyFile", std::nullopt, "A", {}, {}, {}, "A", "-"},
        MergeCase{"OnlySecretService", kService, {}, "A", {}, "B", "A", "B"},
        MergeCase{"DisjointPeersPreferredFirst", kService, "A", "B", {}, {}, "BA", "-"},
        MergeCase{"SameDeviceMarkerNamesSecretService", kService, "a", "A", {}, {}, "A", "-"},
        MergeCase{"SameDeviceMarkerNamesFile", kFile, "a", "A", {}, {}, "a", "-"},
        MergeCase{"SameDeviceNoMarkerFileWins", std::nullopt, "a", "A", {}, {}, "a", "-"},
        MergeCase{"DamagedFileItem", kFile, "!", "A", {}, {}, "A", "-"},
        MergeCase{"DamagedSecretServiceItem", kService, "A", "!", {}, {}, "A", "-"},
        MergeCase{"ForgottenInPreferredStaysForgotten", kFile, "", "AB", "A", {}, "B", "A"},
        MergeCase{"PairedAgainInPreferredLeavesForgotten", kFile, "a", "", "", "A", "a", ""}),
    [](const auto& info) { return info.param.name; });

TEST_F(MigratingKeychainTest, ARefusedWriteLeavesBothStoresAndTheMarkerAsTheyWere) {
  ASSERT_TRUE(StoreMarker(temp_.path()).write(KeyStore::file));
  put(file_, kMigrationAccount, {a_});
  put(service_, kMigrationAccount, {b_});
  service_.refuseWrites(true);
  auto keychain = start();
  // a_ comes first because the marker names the file store, whose list leads the merge.
  EXPECT_EQ(listIn(*keychain, kMigrationAccount), (std::vector<PairedPeer>{a_, b_}))
      << "the merged view is still served";
  EXPECT_EQ(listIn(file_, kMigrationAccount), std::vector<PairedPeer>{a_});
  EXPECT_EQ(listIn(service_, kMigrationAccount), std::vector<PairedPeer>{b_});
  EXPECT_EQ(marker(), KeyStore::file);
  EXPECT_EQ(keychain->storeInUse(), KeyStore::file);
  // Later writes keep going to the file store.
  storePeers(*keychain, {a_, b_}, kMigrationAccount);
  // The file had only a_ until now; storing the merged list through the keychain adds b_ to it.
  EXPECT_EQ(listIn(file_, kMigrationAccount), (std::vector<PairedPeer>{a_, b_}));
}

TEST_F(MigratingKeychainTest, AWriteThatDoesNotReadBackDeletesNothing) {
  put(file_, kMigrationAccount, {a_});
  serviceLosesWrites_ = true;
  auto keychain = start();
  EXPECT_EQ(listIn(*keychain, kMigrationAccount), std::vector<PairedPeer>{a_});
  EXPECT_EQ(listIn(file_, kMigrationAccount), std::vector<PairedPeer>{a_});
  // The marker was never written, and a failed move must not create it: naming the Secret Service
  // here would make a store without the items the preferred one.
  EXPECT_EQ(marker(), std::nullopt);
  EXPECT_EQ(keychain->storeInUse(), KeyStore::file);
}

TEST_F(MigratingKeychainTest, NothingStoredAnywhereWritesNoItem) {
  auto keychain = start();
  EXPECT_EQ(keychain->storeInUse(), KeyStore::secretService);
  EXPECT_EQ(listIn(*keychain, kMigrationAccount), std::nullopt);
  // rfind with position 0 tests for a prefix: it gives 0 for an entry that starts with "write" and
  // npos for others.
  for (const std::string& entry : service_.log())
    EXPECT_EQ(entry.rfind("write", 0), std::string::npos);
}

// The Secret Service holds the pairings but is slow at this start: the file store's list is
// served, the service is left alone until it answers, and then its devices join.
TEST_F(MigratingKeychainTest, ASecretServiceThatAnswersLaterJoinsAndTakesTheItems) {
  ASSERT_TRUE(StoreMarker(temp_.path()).write(KeyStore::secretService));
  put(service_, kMigrationAccount, {a_});
  put(file_, kMigrationAccount, {b_});
  answers_ = false;
  auto keychain = start();
  EXPECT_EQ(listIn(*keychain, kMigrationAccount), std::vector<PairedPeer>{b_});
  EXPECT_EQ(keychain->storeInUse(), KeyStore::file);

  // The start made the first probe and this wait brings the second. The wait after it is twice as
  // long, so the third falls exactly at the end of the next advance.
  queue_.advance(MigratingKeychain::kFirstRetry);
  EXPECT_EQ(probes_, 2);
  EXPECT_TRUE(service_.log().empty()) << "a store that does not answer is not touched";
  answers_ = true;
  queue_.advance(2 * MigratingKeychain::kFirstRetry);
  EXPECT_EQ(probes_, 3);
  EXPECT_EQ(storeChanges_, 1);
  // Nothing was written in the meantime, so the marker still named the Secret Service and its a_
  // leads.
  EXPECT_EQ(listIn(*keychain, kMigrationAccount), (std::vector<PairedPeer>{a_, b_}));
  EXPECT_EQ(listIn(service_, kMigrationAccount), (std::vector<PairedPeer>{a_, b_}));
  EXPECT_EQ(file_.text("Quorell", kMigrationAccount), std::nullopt);
  EXPECT_EQ(marker(), KeyStore::secretService);
  queue_.advance(1000);
  EXPECT_EQ(probes_, 3) << "no more asking once the items moved";
}

// Written while the Secret Service was away, the file holds the latest lists: a device paired
// again meanwhile keeps its new keys when the service's older record meets it.
TEST_F(MigratingKeychainTest, WritesWhileTheServiceIsAwayWinWhenItAnswers) {
  ASSERT_TRUE(StoreMarker(temp_.path()).write(KeyStore::secretService));
  put(service_, kMigrationAccount, {a_, b_});
  answers_ = false;
  auto keychain = start();
  storePeers(*keychain, {aRepaired_}, kMigrationAccount);
  // This write moved the marker from the Secret Service to the file, which is what makes the
  // file's record of A win the later merge.
  EXPECT_EQ(marker(), KeyStore::file);
  EXPECT_EQ(listIn(file_, kMigrationAccount), std::vector<PairedPeer>{aRepaired_});
  answers_ = true;
  queue_.advance(MigratingKeychain::kFirstRetry);
  // b_ is absent from the file's list but not recorded as forgotten, so it comes back from the
  // service.
  EXPECT_EQ(listIn(service_, kMigrationAccount), (std::vector<PairedPeer>{aRepaired_, b_}));
  EXPECT_EQ(marker(), KeyStore::secretService);
}

TEST_F(MigratingKeychainTest, AskingAgainBacksOffToTheLongestInterval) {
  answers_ = false;
  auto keychain = start();
  std::vector<double> askedAt;
  // Steps of one second pin each probe to its second. The probe made by start is already counted
  // and does not appear in the list.
  for (int second = 1; second <= 1300; ++second) {
    const int before = probes_;
    queue_.advance(1.0);
    if (probes_ != before) askedAt.push_back(second);
  }
  // The waits are 5, 10, 20, 40, 80 and 160 seconds, then 300 each time instead of 320. The next
  // probe would fall at 1515, past the end of the loop.
  const std::vector<double> expected{5, 15, 35, 75, 155, 315, 615, 915, 1215};
  EXPECT_EQ(askedAt, expected);
}

TEST_F(MigratingKeychainTest, NoAskingAfterTheKeychainIsGone) {
  answers_ = false;
  auto keychain = start();
  keychain.reset();
  // The queue outlives the keychain, so a retry still waiting in it must neither probe nor touch
  // the destroyed object. The one probe counted is from the start.
  queue_.advance(1000);
  EXPECT_EQ(probes_, 1);
}

}  // namespace
}  // namespace quorell
