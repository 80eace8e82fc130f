/*
 * Exercises a file-backed keychain in a scratch directory, checking both what its calls return and
 * what lies on disk: JSON text, directory entries and permission bits. The fixture can plant or
 * read the file without going through the keychain, and shared helpers run the basic write, read
 * and remove checks. Where a test needs existing content or modes, it arranges them before
 * building the keychain, because construction already acts on the disk by tightening modes. The
 * last test touches no file and checks only how the default path follows from the environment.
 */
#include "platform/secrets/file_keychain.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "support/keychain_contract.hpp"
#include "support/temp_directory.hpp"

namespace quorell {
namespace {

class FileKeychainTest : public ::testing::Test {
 protected:
  // Two levels below the scratch root, and neither level is created here, so a first write has to
  // make both.
  std::filesystem::path dir() const { return temp_.path() / "data" / "quorell"; }
  std::filesystem::path file() const { return dir() / "keychain.json"; }
  std::string fileText() const {
    std::ifstream in(file(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  void putFile(const std::string& content, mode_t mode) {
    std::filesystem::create_directories(dir());
    // The temporary stream closes at the end of this statement, so the content is on disk before
    // chmod sets the exact mode, whatever the umask left.
    std::ofstream(file(), std::ios::binary) << content;
    ::chmod(file().c_str(), mode);
  }

  TempDirectory temp_;
};

TEST_F(FileKeychainTest, WritesReadsReplacesAndRemoves) {
  FileKeychain keychain(dir());
  expectWriteReadReplaceRemove(keychain, "Quorell");
}

TEST_F(FileKeychainTest, KeepsServicesAndAccountsApart) {
  FileKeychain keychain(dir());
  expectItemsKeptApart(keychain, "Quorell");
}

TEST_F(FileKeychainTest, BinaryDataRoundTrips) {
  FileKeychain keychain(dir());
  expectBinaryDataRoundTrips(keychain, "Quorell");
}

TEST_F(FileKeychainTest, ItemsSurviveAFreshInstance) {
  {
    FileKeychain keychain(dir());
    ASSERT_TRUE(keychain.write("Quorell", "macDevices", toBytes("[1]")));
    ASSERT_TRUE(keychain.write("Quorell", "macDevicesForgotten", Bytes{0, 1, 0}));
    ASSERT_TRUE(keychain.write("Quorell", "macDevices", toBytes("[2]")));
  }
  FileKeychain fresh(dir());
  EXPECT_EQ(fresh.read("Quorell", "macDevices"), toBytes("[2]"));
  EXPECT_EQ(fresh.read("Quorell", "macDevicesForgotten"), (Bytes{0, 1, 0}));
}

TEST_F(FileKeychainTest, InstancesOverOneDirectorySeeEachOthersWrites) {
  // Both instances exist before the first write, so a copy of the items taken at construction
  // would be empty and fail the reads below.
  FileKeychain first(dir());
  FileKeychain second(dir());
  ASSERT_TRUE(first.write("Quorell", "a", toBytes("1")));
  ASSERT_TRUE(second.write("Quorell", "b", toBytes("2")));
  EXPECT_EQ(first.read("Quorell", "b"), toBytes("2"));
  EXPECT_EQ(second.read("Quorell", "a"), toBytes("1")) << "second's write must not drop a";
  ASSERT_TRUE(second.remove("Quorell", "a"));
  EXPECT_EQ(first.read("Quorell", "a"), std::nullopt);
}

TEST_F(FileKeychainTest, CreatesOwnerOnlyDirectoryAndFileWhateverTheUmask) {
  // A zero umask removes no bits. Under 077 a directory requested as 0777 would still come out as
  // 0700, and the checks below would pass by luck.
  ScopedUmask umask(0);
  FileKeychain keychain(dir());
  ASSERT_TRUE(keychain.write("Quorell", "macDevices", toBytes("[]")));
  EXPECT_EQ(TempDirectory::mode(temp_.path() / "data"), 0700);
  EXPECT_EQ(TempDirectory::mode(dir()), 0700);
  EXPECT_EQ(TempDirectory::mode(file()), 0600);
  // Each replacement is a new file; it must be born owner-only too.
  ASSERT_TRUE(keychain.write("Quorell", "macDevices", toBytes("[1]")));
  EXPECT_EQ(TempDirectory::mode(file()), 0600);
}

TEST_F(FileKeychainTest, TightensLooserExistingModes) {
  // W10= is Base64 for the two bytes of "[]", which the read below expects back.
  putFile(R"({"Quorell": {"macDevices": "W10="}})", 0644);
  ::chmod(dir().c_str(), 0755);
  FileKeychain keychain(dir());
  EXPECT_EQ(TempDirectory::mode(dir()), 0700);
  EXPECT_EQ(TempDirectory::mode(file()), 0600);
  EXPECT_EQ(keychain.read("Quorell", "macDevices"), toBytes("[]"));

  // A directory loosened while the program runs is tightened again at the next write.
  ::chmod(dir().c_str(), 0777);
  ASSERT_TRUE(keychain.write("Quorell", "macDevices", toBytes("[1]")));
  EXPECT_EQ(TempDirectory::mode(dir()), 0700);
}

TEST_F(FileKeychainTest, WritesLeaveOnlyTheFileBehind) {
  FileKeychain keychain(dir());
  // Twenty writes over three accounts, k0 to k2, so seventeen of them replace an item; a temporary
  // file left by any of them would show in the listing.
  for (int i = 0; i < 20; ++i) keychain.write("Quorell", "k" + std::to_string(i % 3), Bytes{1});
  keychain.remove("Quorell", "k0");
  EXPECT_EQ(TempDirectory::entries(dir()), std::vector<std::string>{"keychain.json"});
}

TEST_F(FileKeychainTest, DamagedFileReadsAsNothingUntilTheNextWriteReplacesIt) {
  // The first cases are not JSON at all, then come valid documents that are no object, then
  // objects with an unusable item. The zero bytes need an explicit length, or the string would end
  // at the first one and repeat the empty case.
  const std::vector<std::string> damaged = {
      "",
      "{",
      "[]",
      "null",
      "\"W10=\"",
      std::string("\x00\x01\x02", 3),
      R"({"Quorell": {"macDevices": "not base64!"}})",
      R"({"Quorell": {"macDevices": 5}})",
      R"({"Quorell": ["macDevices"]})",
  };
  for (size_t i = 0; i < damaged.size(); ++i) {
    SCOPED_TRACE(i);
    putFile(damaged[i], 0600);
    FileKeychain keychain(dir());
    EXPECT_EQ(keychain.read("Quorell", "macDevices"), std::nullopt);
    EXPECT_TRUE(keychain.remove("Quorell", "macDevices"));
    EXPECT_EQ(fileText(), damaged[i]) << "reads and removes leave a damaged file alone";
    // Writing a different account shows that the file is rebuilt from nothing: decoding it yields
    // this one item and no trace of the damaged content.
    ASSERT_TRUE(keychain.write("Quorell", "macDevicesForgotten", toBytes("[]")));
    EXPECT_EQ(FileKeychain::decode(fileText()),
              (FileKeychain::Items{{{"Quorell", "macDevicesForgotten"}, toBytes("[]")}}));
  }
}

TEST_F(FileKeychainTest, ValidItemsBesideADamagedOneStayReadable) {
  // AAE= decodes to the bytes 0 and 1. A bad sibling under the same service, or a service that is
  // no object, must not hide it.
  putFile(R"({"Quorell": {"bad": "***", "good": "AAE="}, "Other": 7})", 0600);
  FileKeychain keychain(dir());
  EXPECT_EQ(keychain.read("Quorell", "good"), (Bytes{0, 1}));
  EXPECT_EQ(keychain.read("Quorell", "bad"), std::nullopt);
}

TEST_F(FileKeychainTest, UnwritableLocationAsPlainFileRefusesWrites) {
  std::filesystem::create_directories(dir().parent_path());
  // A plain file where the directory belongs blocks the write even for root, which missing
  // permissions would not.
  std::ofstream(dir()) << "in the way";
  FileKeychain keychain(dir());
  EXPECT_FALSE(keychain.write("Quorell", "macDevices", toBytes("new")));
  EXPECT_EQ(keychain.read("Quorell", "macDevices"), std::nullopt);
}

TEST(FileKeychainLocation, FollowsXdgDataHomeThenHome) {
  ScopedEnv home("HOME", "/tmp/home");
  {
    ScopedEnv xdg("XDG_DATA_HOME", "/tmp/xdg-data");
    EXPECT_EQ(FileKeychain().path(), "/tmp/xdg-data/quorell/keychain.json");
  }
  for (const auto& unusable : {std::optional<std::string>{}, std::optional<std::string>{""},
                               std::optional<std::string>{"relative"}}) {
    ScopedEnv xdg("XDG_DATA_HOME", unusable);
    EXPECT_EQ(FileKeychain().path(), "/tmp/home/.local/share/quorell/keychain.json");
  }
}

}  // namespace
}  // namespace quorell
