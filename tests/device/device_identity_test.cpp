// The simulator's identity file: round trip, owner-only modes, default location, damage.
#include "device/device_identity.hpp"

#include <gtest/gtest.h>

#include "platform/base/atomic_file.hpp"
#include "support/temp_directory.hpp"

namespace quorell::device {
namespace {

// Exercises saving, loading and locating the simulator's identity file, mostly in a temporary
// directory of each test's own. A fully paired identity with recognisable keys is the common
// input: it goes through saveIdentity and loadIdentity, or is encoded to text that is then damaged
// one field at a time. Loading reports a status along with the identity, and the tests hold it to
// reading only: a missing file is not created and a damaged one is not rewritten.
DeviceIdentity pairedIdentity() {
  DeviceIdentity identity;
  identity.deviceID = Uuid::random();
  identity.name = "Часы Ани";
  LinkKeys keys;
  // toMac gets 0 to 31 and toDevice 255 down to 224. The two keys share no byte value, so swapped
  // or mixed-up keys cannot compare equal after a round trip.
  for (uint8_t i = 0; i < 32; ++i) {
    keys.toMac[i] = i;
    keys.toDevice[i] = static_cast<uint8_t>(255 - i);
  }
  identity.keys = keys;
  identity.macID = Uuid::random();
  identity.computerName = "Рабочий Mac";
  return identity;
}

TEST(DeviceIdentity, RoundTripsThroughTheFileWithOwnerOnlyModes) {
  TempDirectory temp;
  ScopedUmask open(0);  // modes must not depend on the umask
  auto path = temp.path() / "nested" / "quorell-device" / "identity.json";
  // The second pass saves over the first pass's file, so it checks both replacement and that the
  // fields left empty come back empty instead of keeping the paired values.
  for (const DeviceIdentity& identity :
       {pairedIdentity(), DeviceIdentity{Uuid::random(), "Телефон", {}, {}, {}}}) {
    ASSERT_TRUE(saveIdentity(path, identity));
    EXPECT_EQ(TempDirectory::mode(path), 0600);
    EXPECT_EQ(TempDirectory::mode(path.parent_path()), 0700);
    auto loaded = loadIdentity(path);
    EXPECT_EQ(loaded.status, IdentityLoad::loaded);
    EXPECT_EQ(loaded.identity, identity);
    // Replaced in place: no temporary files stay behind.
    EXPECT_EQ(TempDirectory::entries(path.parent_path()),
              std::vector<std::string>{"identity.json"});
  }
}

TEST(DeviceIdentity, MissingFileGivesAFreshUnpairedIdentityWithoutWriting) {
  TempDirectory temp;
  auto path = temp.path() / "identity.json";
  auto first = loadIdentity(path);
  auto second = loadIdentity(path);
  EXPECT_EQ(first.status, IdentityLoad::created);
  EXPECT_FALSE(first.identity.paired());
  EXPECT_EQ(first.identity.name, kDefaultDeviceName);
  // With no file each load draws a new ID, so a caller that wants a stable one has to save the
  // identity it was given.
  EXPECT_NE(first.identity.deviceID, second.identity.deviceID);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(DeviceIdentity, DamagedFilesAreReportedAndLeftAlone) {
  TempDirectory temp;
  auto path = temp.path() / "identity.json";
  DeviceIdentity identity = pairedIdentity();
  const std::string good = encodeIdentity(identity);
  // The text in `from` must occur in the good encoding: otherwise find() gives npos and replace()
  // throws, so a case cannot silently test undamaged text.
  auto replaced = [&good](const std::string& from, const std::string& to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // One byte short of a key, yet 31 and 32 bytes both encode to 44 base64 characters. Only a check
  // of the decoded length can refuse it.
  const std::string shortKey = base64Encode(Bytes(31, 1));
  const std::string cases[] = {
      "",
      "not json",
      "[]",
      R"({"name": "x"})",
      replaced(identity.deviceID.text(), "not-a-uuid"),
      replaced(base64Encode(identity.keys->toMac), shortKey),
      replaced(base64Encode(identity.keys->toDevice), "%%%"),
      replaced("\"toDevice\"", "\"other\""),
      replaced(identity.macID->text(), "123"),
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(replaceFileAtomically(path, text, 0600));
    auto loaded = loadIdentity(path);
    EXPECT_EQ(loaded.status, IdentityLoad::damaged);
    // Loading must leave the damaged text byte for byte as it was, not put a fresh identity over
    // it.
    EXPECT_EQ(readWholeFile(path, 1 << 20), text);
  }
  // The unmodified text does read, so the cases above fail for their change alone.
  EXPECT_EQ(decodeIdentity(good), identity);
}

TEST(DeviceIdentity, DefaultPathFollowsXdgDataHome) {
  ScopedEnv data("XDG_DATA_HOME", "/tmp/quorell-data");
  EXPECT_EQ(defaultIdentityPath(),
            std::filesystem::path("/tmp/quorell-data/quorell-device/identity.json"));
  // Takes the variable away altogether, so the path has to come from HOME and its .local/share
  // directory.
  ScopedEnv unset("XDG_DATA_HOME", std::nullopt);
  ScopedEnv home("HOME", "/tmp/quorell-home");
  EXPECT_EQ(defaultIdentityPath(),
            std::filesystem::path("/tmp/quorell-home/.local/share/quorell-device/identity.json"));
}

TEST(DeviceIdentity, KeysAreStoredOnlyAsBase64) {
  DeviceIdentity identity = pairedIdentity();
  std::string text = encodeIdentity(identity);
  EXPECT_NE(text.find(base64Encode(identity.keys->toMac)), std::string::npos);
  EXPECT_EQ(text.find(toHex(identity.keys->toMac)), std::string::npos);
}

}  // namespace
}  // namespace quorell::device
