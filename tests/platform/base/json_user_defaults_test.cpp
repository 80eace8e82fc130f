/*
 * Exercises a key-value store kept as one JSON file per domain, covering round trips, damaged
 * input, permissions, threads and the choice of directory. Most tests change values through one
 * instance and read them through a second one on the same directory, which can only know what
 * reached the file. Others read or write that file directly, to plant bad content or to prove that
 * reading leaves it alone. The last two tests need no temporary directory: one checks path
 * selection from the environment, the other the encoded form.
 */
#include "platform/base/json_user_defaults.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "support/temp_directory.hpp"

namespace quorell {
namespace {

// Reads in binary mode so that comparisons are byte for byte. A file that is missing or empty
// gives an empty string.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The stream is a temporary, so it is flushed and closed when the statement ends and the content
// can be read at once. It doesn't create directories; callers do that first.
void writeFile(const std::filesystem::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// Points the store at a directory two levels below the temporary one. Neither level exists at the
// start, so the first change has to create both, and tests that plant a file must create them
// themselves.
class JsonUserDefaultsTest : public ::testing::Test {
 protected:
  std::filesystem::path dir() const { return temp_.path() / "config" / "quorell"; }
  // Builds a new instance on every call, which is how tests get a reader that shares no memory
  // with the writer.
  JsonUserDefaults open() const { return JsonUserDefaults("quorell", dir()); }

  TempDirectory temp_;
};

TEST_F(JsonUserDefaultsTest, EachTypeRoundTripsThroughTheFile) {
  // Holds every byte value from 0 to 255, including zero and bytes that are not valid UTF-8, which
  // could not be stored as plain JSON text.
  Bytes every;
  for (int i = 0; i < 256; ++i) every.push_back(static_cast<uint8_t>(i));
  {
    JsonUserDefaults defaults = open();
    defaults.setBoolean("introDone", true);
    defaults.setBoolean("keepsDefaultMic", false);
    defaults.setText("macID", "0F8FAD5B-D9CB-469F-A165-70867728950E");
    defaults.setText("empty", "");
    // Mixes Cyrillic with a quote, newline, tab and backslash, the characters that JSON must
    // escape.
    defaults.setText("name", "Микрофон \"Quorell\"\n\ttab\\");
    defaults.setData("dictationProfiles", toBytes("[{\"name\":\"x\"}]"));
    defaults.setData("every", every);
    defaults.setData("none", Bytes{});
  }
  JsonUserDefaults fresh = open();
  EXPECT_EQ(fresh.boolean("introDone"), true);
  EXPECT_EQ(fresh.boolean("keepsDefaultMic"), false);
  EXPECT_EQ(fresh.text("macID"), "0F8FAD5B-D9CB-469F-A165-70867728950E");
  EXPECT_EQ(fresh.text("empty"), "");
  EXPECT_EQ(fresh.text("name"), "Микрофон \"Quorell\"\n\ttab\\");
  EXPECT_EQ(fresh.data("dictationProfiles"), toBytes("[{\"name\":\"x\"}]"));
  EXPECT_EQ(fresh.data("every"), every);
  // Empty data is a stored value and must come back as such, distinct from the missing key checked
  // next.
  EXPECT_EQ(fresh.data("none"), Bytes{});
  EXPECT_FALSE(fresh.has("missing"));
}

TEST_F(JsonUserDefaultsTest, GetterOfAnotherTypeGivesNothing) {
  JsonUserDefaults defaults = open();
  defaults.setBoolean("flag", true);
  // Valid Base64 text must still not read back as data, and data must not read back as text.
  defaults.setText("text", "AAEC");
  defaults.setData("data", toBytes("true"));
  JsonUserDefaults reopened = open();
  // Runs the same checks on the values held in memory and on those decoded from the file, since
  // the type could be lost in either place.
  for (const UserDefaults* view :
       {static_cast<const UserDefaults*>(&defaults), static_cast<const UserDefaults*>(&reopened)}) {
    SCOPED_TRACE(view == &defaults ? "same instance" : "fresh instance");
    EXPECT_EQ(view->text("flag"), std::nullopt);
    EXPECT_EQ(view->data("flag"), std::nullopt);
    EXPECT_EQ(view->boolean("text"), std::nullopt);
    EXPECT_EQ(view->data("text"), std::nullopt);
    EXPECT_EQ(view->boolean("data"), std::nullopt);
    EXPECT_EQ(view->text("data"), std::nullopt);
    // The keys do exist, so the empty results above come from the type and not from a missing
    // entry.
    EXPECT_TRUE(view->has("flag") && view->has("text") && view->has("data"));
  }
}

TEST_F(JsonUserDefaultsTest, SettingAnotherTypeReplacesTheValue) {
  JsonUserDefaults defaults = open();
  defaults.setText("sourceMicUID", "alsa_input.usb");
  // A key holds one value of one type, so this boolean must displace the text instead of standing
  // beside it.
  defaults.setBoolean("sourceMicUID", true);
  JsonUserDefaults fresh = open();
  EXPECT_EQ(fresh.text("sourceMicUID"), std::nullopt);
  EXPECT_EQ(fresh.boolean("sourceMicUID"), true);
}

TEST_F(JsonUserDefaultsTest, RemovedKeyStaysRemoved) {
  {
    JsonUserDefaults defaults = open();
    defaults.setText("sourceMicUID", "alsa_input.usb");
    defaults.setText("macID", "x");
    defaults.remove("sourceMicUID");
    // Removing a key that was not set must do no harm and leave macID in place.
    defaults.remove("neverSet");
    EXPECT_FALSE(defaults.has("sourceMicUID"));
  }
  JsonUserDefaults fresh = open();
  EXPECT_FALSE(fresh.has("sourceMicUID"));
  EXPECT_EQ(fresh.text("macID"), "x");
}

TEST_F(JsonUserDefaultsTest, DamagedFileReadsAsEmptyAndIsReplacedOnlyByTheNextChange) {
  // Covers empty and cut-off text, valid JSON whose top level is not an object, raw bytes, and
  // nesting 100000 deep, which could exhaust the stack of a recursive parser. The explicit length
  // 4 keeps the string that starts with a zero byte from ending there.
  const std::vector<std::string> damaged = {
      "",
      "{",
      "{\"macID\": \"x\",",
      "[\"macID\"]",
      "null",
      "\"macID\"",
      std::string("\x00\xff\xfe{", 4),
      "{\"macID\": \"\xff\xfe\"}",  // not UTF-8
      std::string(100000, '[') + std::string(100000, ']'),
  };
  for (size_t i = 0; i < damaged.size(); ++i) {
    SCOPED_TRACE(i);
    std::filesystem::create_directories(dir());
    // Written anew in each round, because the round before left a good file behind.
    writeFile(dir() / "quorell.json", damaged[i]);
    {
      JsonUserDefaults defaults = open();
      EXPECT_FALSE(defaults.has("macID"));
      EXPECT_EQ(defaults.text("macID"), std::nullopt);
      EXPECT_EQ(readFile(dir() / "quorell.json"), damaged[i]) << "reading must not repair";
      defaults.setText("macID", "new");
    }
    JsonUserDefaults fresh = open();
    EXPECT_EQ(fresh.text("macID"), "new");
    // Compares the whole content, so nothing salvaged from the damaged file may remain: the third
    // case contains macID "x", yet only "new" is allowed.
    EXPECT_EQ(JsonUserDefaults::decode(readFile(dir() / "quorell.json")),
              (JsonUserDefaults::Values{{"macID", std::string("new")}}));
  }
}

TEST_F(JsonUserDefaultsTest, EntriesOfUnknownFormAreLeftOut) {
  std::filesystem::create_directories(dir());
  writeFile(dir() / "quorell.json", R"({
    "introDone": true,
    "count": 5,
    "list": [1, 2],
    "nothing": null,
    "badData": {"type": "data", "base64": "!!!!"},
    "wrongType": {"type": "date", "base64": "AAE="},
    "data": {"type": "data", "base64": "AAE="},
    "macID": "X"
  })");
  // Bad entries are skipped one by one and don't spoil the file: the good ones before and after
  // them still load. "AAE=" is Base64 for the bytes 0 and 1.
  JsonUserDefaults defaults = open();
  EXPECT_EQ(defaults.boolean("introDone"), true);
  EXPECT_EQ(defaults.text("macID"), "X");
  EXPECT_EQ(defaults.data("data"), (Bytes{0, 1}));
  for (const char* key : {"count", "list", "nothing", "badData", "wrongType"}) {
    EXPECT_FALSE(defaults.has(key)) << key;
  }
}

TEST_F(JsonUserDefaultsTest, WritesLeaveOnlyTheFileBehind) {
  JsonUserDefaults defaults = open();
  // Twenty saves over seven keys, key0 to key6, so both new and replaced values are written. A
  // temporary file left by any of them would show up in the listing below.
  for (int i = 0; i < 20; ++i) defaults.setText("key" + std::to_string(i % 7), std::to_string(i));
  defaults.remove("key0");
  EXPECT_EQ(TempDirectory::entries(dir()), std::vector<std::string>{"quorell.json"});
}

TEST_F(JsonUserDefaultsTest, CreatesOwnerOnlyDirectoryAndFileWhateverTheUmask) {
  // A umask of 0 takes away no permission bits, so the owner-only modes below must come from the
  // store itself.
  ScopedUmask umask(0);
  JsonUserDefaults defaults = open();
  EXPECT_EQ(TempDirectory::mode(dir()), -1) << "nothing is created before the first change";
  defaults.setBoolean("introDone", true);
  // The parent directory was created by the store as well and must be just as private.
  EXPECT_EQ(TempDirectory::mode(temp_.path() / "config"), 0700);
  EXPECT_EQ(TempDirectory::mode(dir()), 0700);
  EXPECT_EQ(TempDirectory::mode(dir() / "quorell.json"), 0600);
}

TEST_F(JsonUserDefaultsTest, DomainsAreSeparateFiles) {
  // Both instances are open on the same directory at once and use the same key, so only the domain
  // can keep their values apart.
  JsonUserDefaults current("quorell", dir());
  JsonUserDefaults former("local.pendarix.mac", dir());
  current.setText("sourceMicUID", "a");
  former.setText("sourceMicUID", "b");
  EXPECT_EQ(JsonUserDefaults("quorell", dir()).text("sourceMicUID"), "a");
  EXPECT_EQ(JsonUserDefaults("local.pendarix.mac", dir()).text("sourceMicUID"), "b");
  // The dots in the domain are kept and ".json" is added after them, not put in place of the last
  // part.
  EXPECT_EQ(former.path(), dir() / "local.pendarix.mac.json");
}

TEST_F(JsonUserDefaultsTest, ConcurrentWritersAllReachTheFile) {
  JsonUserDefaults defaults = open();
  constexpr int kThreads = 4;
  constexpr int kKeys = 10;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&defaults, t] {
      for (int k = 0; k < kKeys; ++k) {
        // All threads share one instance but write distinct keys, 40 in total. A save made from an
        // outdated copy of the values would drop another thread's key, and the fresh instance
        // would miss it.
        defaults.setText("t" + std::to_string(t) + "k" + std::to_string(k), std::to_string(k));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  JsonUserDefaults fresh = open();
  for (int t = 0; t < kThreads; ++t) {
    for (int k = 0; k < kKeys; ++k) {
      EXPECT_EQ(fresh.text("t" + std::to_string(t) + "k" + std::to_string(k)), std::to_string(k));
    }
  }
}

TEST_F(JsonUserDefaultsTest, UnwritableDirectoryKeepsValuesInMemory) {
  // A plain file where the directory should be makes every write fail.
  std::filesystem::create_directories(dir().parent_path());
  writeFile(dir(), "in the way");
  JsonUserDefaults defaults = open();
  defaults.setText("macID", "kept");
  // A failed save must not lose the change: this instance goes on answering from memory.
  EXPECT_EQ(defaults.text("macID"), "kept");
  // The file in the way must be neither replaced nor removed to make room for the directory.
  EXPECT_EQ(readFile(dir()), "in the way");
}

TEST(JsonUserDefaultsLocation, FollowsXdgConfigHomeThenHome) {
  struct Case {
    std::optional<std::string> xdg;
    std::string expected;
  };
  // Only an absolute XDG_CONFIG_HOME is used. Unset, empty and relative values all fall back to
  // .config under HOME.
  const std::vector<Case> cases = {
      {"/tmp/xdg-config", "/tmp/xdg-config/quorell"},
      {std::nullopt, "/tmp/home/.config/quorell"},
      {"", "/tmp/home/.config/quorell"},
      {"relative/config", "/tmp/home/.config/quorell"},
  };
  ScopedEnv home("HOME", "/tmp/home");
  for (const auto& c : cases) {
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    EXPECT_EQ(JsonUserDefaults::defaultDirectory(), c.expected) << c.xdg.value_or("(unset)");
    // Without a directory argument the constructor must arrive at the same default location.
    EXPECT_EQ(JsonUserDefaults("quorell").path(), c.expected + "/quorell.json");
  }
}

TEST(JsonUserDefaultsFormat, DataIsTaggedAndTextIsPlain) {
  // The text is exactly the Base64 form of the data bytes, so only the tag can tell the two apart
  // when decoding.
  JsonUserDefaults::Values values = {
      {"flag", true}, {"text", std::string("AAE=")}, {"data", Bytes{0, 1}}};
  std::string encoded = JsonUserDefaults::encode(values);
  // Searches for the exact spacing, so a change in how the encoder formats its output fails here
  // even if the values still decode.
  EXPECT_NE(encoded.find(R"("type": "data")"), std::string::npos) << encoded;
  EXPECT_NE(encoded.find(R"("base64": "AAE=")"), std::string::npos) << encoded;
  EXPECT_EQ(JsonUserDefaults::decode(encoded), values);
}

}  // namespace
}  // namespace quorell
