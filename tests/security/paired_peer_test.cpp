// The stored JSON form of device lists, damaged stored data, and the keychain items.
#include "security/paired_peer.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/fake_stores.hpp"
#include "support/test_values.hpp"

namespace quorell {
namespace {

using nlohmann::json;


// Pins the JSON text that encodePeers writes and decodePeers reads, then follows the same lists
// through the keychain with storePeers and loadPeers. Expected JSON is partly written by hand, so
// a mistake shared by writer and reader still shows. Reading has two failure levels: text that is
// no JSON array gives nullopt, while a bad record inside an array is dropped and its neighbours
// stay. The fake keychain logs write attempts and can refuse them, which shows what a failed store
// leaves behind.
PairedPeer peer(const char* id, const char* name, uint8_t seed) {
  return PairedPeer{*Uuid::parse(id), name, LinkKeys{filled(seed), filled(seed + 1)}};
}

// The id is given in lower case but expected in upper case in the JSON, so the writing test also
// covers the id's text form. Seeds 1 and 3 give the two peers four different keys, so swapped keys
// cannot go unnoticed.
const PairedPeer kWatch = peer("01234567-89ab-cdef-0123-456789abcdef", "Часы", 1);
const PairedPeer kPhone = peer("FEDCBA98-7654-3210-FEDC-BA9876543210", "Phone \"X\"", 3);

TEST(StoredPeers, WritesTheDocumentedJson) {
  // Comparing parsed values leaves key order and spacing free, while the order of the records
  // still counts.
  const json written = json::parse(encodePeers({kWatch, kPhone}));
  const json expected = json::array(
      {{{"id", "01234567-89AB-CDEF-0123-456789ABCDEF"},
        {"name", "Часы"},
        {"keys",
         {{"toMac", "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE="},
          {"toDevice", "AgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgI="}}}},
       {{"id", "FEDCBA98-7654-3210-FEDC-BA9876543210"},
        {"name", "Phone \"X\""},
        {"keys", {{"toMac", base64Encode(filled(3))}, {"toDevice", base64Encode(filled(4))}}}}});
  EXPECT_EQ(written, expected);
  // An empty list is written as an array, which reads back as an empty list and not as nullopt.
  EXPECT_EQ(encodePeers({}), "[]");
}

// The allowance for a clock running ahead is one more field, written only when there is one,
// so lists without it (written before it existed) read as before and records with it still
// carry everything an older reader looks for.
TEST(StoredPeers, TheAheadAllowanceIsAnOptionalField) {
  PairedPeer ahead = kWatch;
  ahead.ahead = 43.5;
  ahead.refuseBefore = 1.8e9;
  const json written = json::parse(encodePeers({ahead, kPhone}));
  EXPECT_EQ(written[0]["ahead"], 43.5);
  EXPECT_EQ(written[0]["refuseBefore"], 1.8e9);
  EXPECT_FALSE(written[1].contains("ahead"));
  EXPECT_FALSE(written[1].contains("refuseBefore"));
  json without = written;
  without[0].erase("ahead");
  without[0].erase("refuseBefore");
  EXPECT_EQ(without, json::parse(encodePeers({kWatch, kPhone})));
  EXPECT_EQ(decodePeers(written.dump()), (std::vector<PairedPeer>{ahead, kPhone}));
  struct Case {
    json value;
    double read;
  };
  for (const Case& c : {Case{-5, 0}, Case{"10", 0}, Case{nullptr, 0}, Case{1e9, 61}, Case{2, 2}}) {
    json record = written;
    record[0]["ahead"] = c.value;
    const auto peers = decodePeers(record.dump());
    ASSERT_TRUE(peers && peers->size() == 2) << c.value;
    EXPECT_EQ(peers->at(0).ahead, c.read) << c.value;
  }
}

TEST(StoredPeers, ReadsBackWhatItWroteAndAnyKeyOrder) {
  EXPECT_EQ(decodePeers(encodePeers({kWatch, kPhone})), (std::vector<PairedPeer>{kWatch, kPhone}));
  const std::string reordered =
      R"([{"keys": {"toDevice": "AgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgI=",)"
      R"( "toMac": "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE="},)"
      R"( "name": "Часы", "id": "01234567-89AB-CDEF-0123-456789ABCDEF"}])";
  EXPECT_EQ(decodePeers(reordered), (std::vector<PairedPeer>{kWatch}));
}

// Name and keys are taken as json so that a case can put a number or null where a string belongs.
// The result is one bare object, ready to be joined into an array.
std::string record(const std::string& id, const json& name, const json& toMac,
                   const json& toDevice) {
  return json{{"id", id}, {"name", name}, {"keys", {{"toMac", toMac}, {"toDevice", toDevice}}}}
      .dump();
}

// Encoding one peer gives "[{...}]"; dropping the first and last character leaves the object
// alone.
const std::string kGood = encodePeers({kPhone}).substr(1, encodePeers({kPhone}).size() - 2);
const std::string kKey1 = base64Encode(filled(1));

struct DamageCase {
  const char* what;
  std::string text;
  // nullopt means the whole text was rejected; an empty vector means it was readable and held no
  // peers.
  std::optional<std::vector<PairedPeer>> read;
};

class DamagedPeers : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedPeers, ReadWithoutFailing) {
  const DamageCase& c = GetParam();
  EXPECT_EQ(decodePeers(c.text), c.read) << c.what;
}

const std::string kWatchID = "01234567-89AB-CDEF-0123-456789ABCDEF";

// Bad records stand before or after the good one, so a reader that stopped at the first error
// would fail. Keys of 31 and 33 bytes sit on both sides of the required 32. In the duplicate case
// the order old watch, phone, new watch reads as phone, watch: the earlier record is removed, not
// updated where it stood.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedPeers,
    ::testing::Values(
        DamageCase{"not JSON", "{[", std::nullopt}, DamageCase{"empty text", "", std::nullopt},
        DamageCase{"an object", R"({"id": 1})", std::nullopt},
        DamageCase{"a string", R"("[]")", std::nullopt},
        DamageCase{"empty array", "[]", std::vector<PairedPeer>{}},
        DamageCase{"bad id skipped, other kept",
                   "[" + record("not-a-uuid", "x", kKey1, kKey1) + "," + kGood + "]",
                   std::vector<PairedPeer>{kPhone}},
        DamageCase{
            "short key skipped",
            "[" + kGood + "," + record(kWatchID, "x", base64Encode(Bytes(31, 1)), kKey1) + "]",
            std::vector<PairedPeer>{kPhone}},
        DamageCase{
            "long key skipped",
            "[" + record(kWatchID, "x", kKey1, base64Encode(Bytes(33, 1))) + "," + kGood + "]",
            std::vector<PairedPeer>{kPhone}},
        DamageCase{
            "invalid Base64 skipped",
            "[" + record(kWatchID, "x", kKey1, "AQEB*QEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=") +
                "," + kGood + "]",
            std::vector<PairedPeer>{kPhone}},
        DamageCase{"key not a string skipped",
                   "[" + record(kWatchID, "x", 5, kKey1) + "," + kGood + "]",
                   std::vector<PairedPeer>{kPhone}},
        DamageCase{"name not a string skipped",
                   "[" + record(kWatchID, nullptr, kKey1, kKey1) + "," + kGood + "]",
                   std::vector<PairedPeer>{kPhone}},
        DamageCase{"keys missing skipped",
                   R"([{"id": ")" + kWatchID + R"(", "name": "x"},)" + kGood + "]",
                   std::vector<PairedPeer>{kPhone}},
        DamageCase{"record not an object skipped", "[42, null, " + kGood + "]",
                   std::vector<PairedPeer>{kPhone}},
        DamageCase{"lower-case id read",
                   "[" +
                       record("01234567-89ab-cdef-0123-456789abcdef", "Часы", kKey1,
                              base64Encode(filled(2))) +
                       "]",
                   std::vector<PairedPeer>{kWatch}},
        DamageCase{"duplicate id: the later record wins, in its place",
                   "[" + record(kWatchID, "old", kKey1, kKey1) + "," + kGood + "," +
                       record(kWatchID, "Часы", kKey1, base64Encode(filled(2))) + "]",
                   std::vector<PairedPeer>{kPhone, kWatch}}));

TEST(StoredPeers, LoadAndStoreUseTheQuorellServiceItem) {
  fake::FakeKeychain keychain;
  EXPECT_EQ(loadPeers(keychain, "macDevices"), std::nullopt);
  storePeers(keychain, {kWatch}, "macDevices");
  EXPECT_EQ(keychain.text("Quorell", "macDevices"), encodePeers({kWatch}));
  EXPECT_EQ(loadPeers(keychain, "macDevices"), (std::vector<PairedPeer>{kWatch}));
  EXPECT_EQ(loadPeers(keychain, "other"), std::nullopt);
  keychain.put("Quorell", "broken", "not json");
  // Damaged text loads just like an absent item, so a caller cannot tell the two apart.
  EXPECT_EQ(loadPeers(keychain, "broken"), std::nullopt);
}

TEST(StoredPeers, StoreReplacesInOneWriteAndKeepsTheOldListWhenRefused) {
  fake::FakeKeychain keychain;
  storePeers(keychain, {kWatch, kPhone}, "macDevices");
  keychain.clearLog();
  keychain.refuseWrites(true);
  EXPECT_FALSE(storePeers(keychain, {}, "macDevices"));
  EXPECT_EQ(keychain.log(), std::vector<std::string>{"write Quorell/macDevices"});
  EXPECT_EQ(loadPeers(keychain, "macDevices"), (std::vector<PairedPeer>{kWatch, kPhone}));
  keychain.refuseWrites(false);
  EXPECT_TRUE(storePeers(keychain, {kPhone}, "macDevices"));
  EXPECT_EQ(loadPeers(keychain, "macDevices"), (std::vector<PairedPeer>{kPhone}));
}

}  // namespace
}  // namespace quorell
