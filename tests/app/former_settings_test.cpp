/*
 * Checks a one-time copy of settings from a former store into the current one. A reader callback
 * yields the former store or null, FormerSettings::migrate copies from it, and the tests then look
 * at what arrived in the current store. The flag formerSettingsChecked in that store links
 * separate calls: once it is set, a further migrate copies nothing. The last two tests go through
 * JSON files in a temporary directory, the ones before them use in-memory stores.
 */
#include "app/former_settings.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/base/json_user_defaults.hpp"
#include "platform/doubles/memory_user_defaults.hpp"
#include "support/temp_directory.hpp"

namespace quorell {
namespace {

const Bytes kProfiles = {'[', '{', '}', ']'};

// The former settings as one user left them: every imported key, each with its own type.
std::unique_ptr<UserDefaults> fullFormer() {
  // Builds a new store per call and hands it to the caller, so the function can be passed to
  // migrate as the reader itself.
  auto former = std::make_unique<MemoryUserDefaults>();
  former->setData("dictationProfiles", kProfiles);
  former->setText("dictationProfileSelected", "B1C2");
  former->setBoolean("keepsDefaultMic", false);
  former->setText("sourceMicUID", "alsa_input.usb");
  former->setBoolean("introDone", true);  // not one of the keys that carry over
  // This one stays behind too: the first test expects macID to be absent after the import.
  former->setText("macID", "OLD-ID");
  return former;
}

TEST(FormerSettings, CopiesMissingKeysUnchangedAndOnlyThose) {
  MemoryUserDefaults current;
  FormerSettings::migrate(current, fullFormer);
  EXPECT_EQ(current.boolean("formerSettingsChecked"), true);
  EXPECT_EQ(current.data("dictationProfiles"), kProfiles);
  EXPECT_EQ(current.text("dictationProfileSelected"), "B1C2");
  EXPECT_EQ(current.boolean("keepsDefaultMic"), false);
  EXPECT_EQ(current.text("sourceMicUID"), "alsa_input.usb");
  EXPECT_FALSE(current.has("introDone"));
  EXPECT_FALSE(current.has("macID"));
}

TEST(FormerSettings, AKeyAlreadySetIsNeverOverwrittenEvenWithAnotherType) {
  MemoryUserDefaults current;
  current.setBoolean("keepsDefaultMic", true);
  current.setText("dictationProfileSelected", "MINE");
  current.setText("sourceMicUID", "");
  FormerSettings::migrate(current, fullFormer);
  EXPECT_EQ(current.boolean("keepsDefaultMic"), true);
  EXPECT_EQ(current.text("dictationProfileSelected"), "MINE");
  EXPECT_EQ(current.text("sourceMicUID"), "");
  // Keys are decided one by one: this one was not set beforehand, so it is still copied although
  // its neighbours were kept.
  EXPECT_EQ(current.data("dictationProfiles"), kProfiles);
}

TEST(FormerSettings, RunsOnceEvenAfterTheCopiedKeyIsRemoved) {
  MemoryUserDefaults current;
  int reads = 0;
  const FormerSettings::Reader reader = [&reads]() -> std::unique_ptr<UserDefaults> {
    ++reads;
    auto former = std::make_unique<MemoryUserDefaults>();
    former->setBoolean("keepsDefaultMic", false);
    return former;
  };
  FormerSettings::migrate(current, reader);
  EXPECT_EQ(current.boolean("keepsDefaultMic"), false);
  // With the copied key gone, a second import would bring it back and show up in the check below.
  current.remove("keepsDefaultMic");
  FormerSettings::migrate(current, reader);
  EXPECT_FALSE(current.has("keepsDefaultMic"));
  EXPECT_EQ(reads, 1);
}

TEST(FormerSettings, NothingFoundStillMarksTheImportDone) {
  MemoryUserDefaults current;
  int reads = 0;
  FormerSettings::migrate(current, [&reads]() -> std::unique_ptr<UserDefaults> {
    ++reads;
    return nullptr;
  });
  EXPECT_EQ(current.boolean("formerSettingsChecked"), true);
  // The mark is stored before the look, so a later former file is never read.
  FormerSettings::migrate(current, fullFormer);
  // The second migrate used another reader, so this counts the first call alone. The missing key
  // below is what shows that the second call copied nothing.
  EXPECT_EQ(reads, 1);
  EXPECT_FALSE(current.has("keepsDefaultMic"));
}

TEST(FormerSettings, ReadsTheFormerFileNextToOursOnlyWhenItExists) {
  TempDirectory temp;
  const auto dir = temp.path() / "quorell";
  // A file that does not exist gives null, unlike a damaged one, which gives a store without
  // values.
  EXPECT_EQ(FormerSettings::readFrom(dir), nullptr);
  {
    JsonUserDefaults former("local.pendarix.mac", dir);
    former.setBoolean("keepsDefaultMic", false);
    former.setData("dictationProfiles", kProfiles);
  }
  JsonUserDefaults current("quorell", dir);
  FormerSettings::migrate(current, [&dir] { return FormerSettings::readFrom(dir); });
  // A second store on the same file, opened while current is still alive, shows that the values
  // have reached the disk by now.
  JsonUserDefaults reread("quorell", dir);
  EXPECT_EQ(reread.boolean("formerSettingsChecked"), true);
  EXPECT_EQ(reread.boolean("keepsDefaultMic"), false);
  EXPECT_EQ(reread.data("dictationProfiles"), kProfiles);
  // The former file is only read: it stays as it was.
  EXPECT_EQ(JsonUserDefaults("local.pendarix.mac", dir).boolean("keepsDefaultMic"), false);
}

TEST(FormerSettings, ADamagedFormerFileCountsAsHoldingNothing) {
  TempDirectory temp;
  std::ofstream(temp.path() / "local.pendarix.mac.json") << "{not json";
  auto former = FormerSettings::readFrom(temp.path());
  ASSERT_NE(former, nullptr);
  EXPECT_FALSE(former->has("keepsDefaultMic"));
}

}  // namespace
}  // namespace quorell
