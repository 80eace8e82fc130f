// The profile store: loading and migration from the user defaults, normalising, matching an
// application to a profile, saving, and the list operations.
#include "control/dictation_profiles.hpp"

#include <gtest/gtest.h>

#include "platform/doubles/memory_user_defaults.hpp"
#include "support/fake_desktop.hpp"
#include "support/test_values.hpp"

namespace quorell {
namespace {

// The id is random on each call, so two profiles with equal names are still unequal. A test that
// compares ids must keep the object it stored. The mode stays at its default, tap.
DictationProfile profile(std::string name, std::optional<Shortcut> shortcut = kCmdD,
                         std::optional<std::string> entryID = std::nullopt) {
  DictationProfile p;
  p.id = Uuid::random();
  p.name = std::move(name);
  p.shortcut = std::move(shortcut);
  p.appEntryID = std::move(entryID);
  return p;
}

// Takes no application identifier, since normalising removes one from a built-in profile; the test
// that needs it sets the field by hand.
DictationProfile builtIn(std::string name = DictationProfiles::kBuiltInName,
                         std::optional<Shortcut> shortcut = std::nullopt) {
  DictationProfile p = profile(std::move(name), std::move(shortcut));
  p.builtIn = true;
  return p;
}

std::vector<std::string> names(const std::vector<DictationProfile>& list) {
  std::vector<std::string> out;
  for (const auto& p : list) out.push_back(p.name);
  return out;
}

// The store reads the defaults while it is being constructed, so a test seeds the defaults first
// and calls load() afterwards. What is put there later is not part of that load.
class DictationProfilesTest : public testing::Test {
 protected:
  void storeList(const std::vector<DictationProfile>& list) {
    // The encoded result is dereferenced unchecked, so the names passed here must be valid UTF-8.
    defaults.setData(DictationProfiles::kProfilesKey, *encodeDictationProfiles(list));
  }
  // Stores raw bytes without the encoder, which is how a test plants a list or shortcut that
  // cannot be read.
  void storeText(const char* key, const std::string& text) { defaults.setData(key, toBytes(text)); }
  std::unique_ptr<DictationProfiles> load() {
    return std::make_unique<DictationProfiles>(defaults, workspace);
  }
  // A missing key and an unreadable list both come back empty, so a test that must tell them apart
  // looks at the defaults directly.
  std::vector<DictationProfile> storedList() {
    auto data = defaults.data(DictationProfiles::kProfilesKey);
    if (!data) return {};
    return decodeDictationProfiles(*data).value_or(std::vector<DictationProfile>{});
  }

  MemoryUserDefaults defaults;
  fake::ScriptedWorkspace workspace;
};

TEST_F(DictationProfilesTest, NothingStoredGivesTheBuiltInProfileAloneAndWritesNothing) {
  auto store = load();
  ASSERT_EQ(store->profiles().size(), 1u);
  const auto& only = store->profiles().front();
  EXPECT_TRUE(only.isBuiltIn());
  // The name is spelled out, not taken from kBuiltInName, so a change of the constant shows up
  // here.
  EXPECT_EQ(only.name, "Только микрофон");
  EXPECT_FALSE(only.shortcut);
  EXPECT_EQ(only.mode, DictationMode::tap);
  // The built-in profile is there but not selected: loading makes up no selection.
  EXPECT_FALSE(store->selectedID());
  // Loading alone must not write, or a first start would leave a default list behind in the user's
  // settings.
  EXPECT_FALSE(defaults.has(DictationProfiles::kProfilesKey));
  EXPECT_FALSE(defaults.has(DictationProfiles::kSelectedKey));
}

TEST_F(DictationProfilesTest, OlderSingleShortcutBecomesTheProfileClaude) {
  struct Case {
    const char* why;
    bool storeEmptyList;
    std::optional<std::string> mode;
    DictationMode expected;
  };
  // Only the exact text "hold" gives hold mode; other text or none gives tap. The last row shows
  // that a stored but empty list does not block the migration.
  const Case cases[] = {
      {"mode hold", false, "hold", DictationMode::hold},
      {"mode differing only in case", false, "Hold", DictationMode::tap},
      {"no mode", false, std::nullopt, DictationMode::tap},
      {"stored empty list is like none", true, "hold", DictationMode::hold},
  };
  for (const auto& c : cases) {
    // Fresh defaults for each case: with shared ones the "hold" of the first row would still be
    // stored for the row without a mode.
    MemoryUserDefaults fresh;
    if (c.storeEmptyList) fresh.setData(DictationProfiles::kProfilesKey, toBytes("[]"));
    fresh.setData(DictationProfiles::kShortcutKey,
                  toBytes(R"({"keyCode":2,"flags":1048576,"label":"⌘ D"})"));
    if (c.mode) fresh.setText(DictationProfiles::kModeKey, *c.mode);
    DictationProfiles store(fresh, workspace);
    // The migrated profile comes first and the built-in one is added behind it.
    ASSERT_EQ(names(store.profiles()), (std::vector<std::string>{"Claude", "Только микрофон"}))
        << c.why;
    const auto& claude = store.profiles().front();
    EXPECT_EQ(claude.shortcut, kCmdD) << c.why;
    EXPECT_EQ(claude.mode, c.expected) << c.why;
    EXPECT_FALSE(claude.builtIn) << c.why;
    EXPECT_FALSE(claude.appEntryID) << c.why;
    // The older keys are read, never written or removed.
    EXPECT_TRUE(fresh.has(DictationProfiles::kShortcutKey)) << c.why;
  }
}

TEST_F(DictationProfilesTest, UnreadableListFallsBackAndStaysStoredUntilTheNextSave) {
  // The bad id makes the whole list unreadable, and the older shortcut below lacks its flags. Both
  // sources fail, which leaves the built-in profile alone.
  storeText(DictationProfiles::kProfilesKey, R"([{"id":"nope","name":"A","mode":"tap"}])");
  storeText(DictationProfiles::kShortcutKey, R"({"keyCode":2})");
  auto store = load();
  EXPECT_EQ(names(store->profiles()), (std::vector<std::string>{"Только микрофон"}));
  // The stored text is kept byte for byte: failing to read it is no reason to replace it.
  EXPECT_EQ(toString(*defaults.data(DictationProfiles::kProfilesKey)),
            R"([{"id":"nope","name":"A","mode":"tap"}])");
  // Adding a profile saves, and that save is what finally overwrites the unreadable text.
  store->addProfile();
  EXPECT_EQ(names(storedList()), (std::vector<std::string>{"Новый", "Только микрофон"}));
}

TEST_F(DictationProfilesTest, LoadingPutsTheBuiltInProfileInOrder) {
  auto a = profile("A");
  auto b = profile("B");
  auto first = builtIn("Старое имя", kCmdD);
  first.appEntryID = "org.example.Old";
  first.appName = "Old";
  first.mode = DictationMode::hold;
  auto second = builtIn();
  // Two built-in profiles, the first in the middle of the list. Loading must keep that one, move
  // it to the end and drop the second, while A and B keep their order.
  storeList({a, first, b, second});
  auto store = load();
  ASSERT_EQ(store->profiles().size(), 3u);
  EXPECT_EQ(store->profiles()[0], a);
  EXPECT_EQ(store->profiles()[1], b);
  // The expected result starts from the stored profile and undoes just what normalising takes
  // away: the old name and both application fields.
  auto kept = first;
  kept.name = "Только микрофон";
  kept.appEntryID.reset();
  kept.appName.reset();
  EXPECT_EQ(store->profiles()[2], kept) << "the first built-in profile keeps id, mode, shortcut";
}

TEST_F(DictationProfilesTest, FormerSystemDictationProfileLosesOnlyTheExactDoubleFnShortcut) {
  struct Case {
    std::string name;
    Shortcut shortcut;
    bool keepsShortcut;
  };
  // The shortcut goes only when name and shortcut both match exactly. Three taps, no tap count, or
  // a slightly different name each keep it.
  const Case cases[] = {
      {"Диктовка macOS", kFnFn, false},
      {"Диктовка macOS", Shortcut{63, 0, "fn fn", 3}, true},
      {"Диктовка macOS", Shortcut{63, 0, "fn fn", std::nullopt}, true},
      {"Диктовка", kFnFn, true},
  };
  for (const auto& c : cases) {
    // normalizeProfiles is static and works on the list passed in, so no store is needed and
    // nothing is saved.
    auto normalized = DictationProfiles::normalizeProfiles({builtIn(c.name, c.shortcut)});
    ASSERT_EQ(normalized.size(), 1u);
    // The name is replaced in all the cases, whether or not the shortcut stays.
    EXPECT_EQ(normalized[0].name, "Только микрофон") << c.name;
    EXPECT_EQ(normalized[0].shortcut.has_value(), c.keepsShortcut) << c.name;
    if (c.keepsShortcut) {
      EXPECT_EQ(normalized[0].shortcut, c.shortcut);
    }
  }
}

TEST_F(DictationProfilesTest, StoredSelectionIsSavedBackAtOnce) {
  auto a = profile("A");
  storeList({a, builtIn()});
  std::string lower = a.id.text();
  // The cast to unsigned char is needed because std::tolower is undefined for negative values
  // other than EOF.
  for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  defaults.setText(DictationProfiles::kSelectedKey, lower);
  auto store = load();
  EXPECT_EQ(store->selectedID(), a.id);
  // The defaults held lower case before the load, so upper case here proves that the load wrote
  // the selection back.
  EXPECT_EQ(defaults.text(DictationProfiles::kSelectedKey), a.id.text());
}

TEST_F(DictationProfilesTest, InvalidStoredSelectionLeavesNothingSelectedAndSavesNothing) {
  auto a = profile("A");
  storeList({a, builtIn()});
  defaults.setText(DictationProfiles::kSelectedKey, "not-a-uuid");
  auto store = load();
  EXPECT_FALSE(store->selectedID());
  // The text that could not be parsed stays as it was; with no selection read there is nothing to
  // save, and a save would have removed the key.
  EXPECT_EQ(defaults.text(DictationProfiles::kSelectedKey), "not-a-uuid");
}

TEST_F(DictationProfilesTest, SaveBumpsTheVersionWrappingAndStoresListAndSelection) {
  auto store = load();
  int changes = 0;
  store->onProfilesChange = [&] { ++changes; };
  while (store->profilesVersion() != 255) store->save();
  // The loop above saved up to version 255, each time calling the callback, so the count starts
  // again before the part that matters.
  changes = 0;
  auto a = profile("A");
  // One save takes the 8-bit version from 255 to 0. The built-in profile is passed along at the
  // end, where a normalised list has it.
  store->setProfiles({a, store->profiles().back()});
  EXPECT_EQ(store->profilesVersion(), 0);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(storedList(), store->profiles());
  store->setProfiles(store->profiles());
  EXPECT_EQ(changes, 1) << "an equal list saves nothing";

  store->setSelectedID(a.id);
  EXPECT_EQ(defaults.text(DictationProfiles::kSelectedKey), a.id.text());
  EXPECT_EQ(store->profilesVersion(), 1);
  // Clearing the selection removes the key instead of storing an empty text, and counts as a save
  // of its own.
  store->setSelectedID(std::nullopt);
  EXPECT_FALSE(defaults.has(DictationProfiles::kSelectedKey));
  // One change for the list, one for selecting A and one for clearing it; the equal list added
  // none.
  EXPECT_EQ(changes, 3);
}

TEST_F(DictationProfilesTest, ListThatCannotBeEncodedIsNotStoredButTheRestOfTheSaveRuns) {
  auto a = profile("A");
  storeList({a, builtIn()});
  auto store = load();
  auto before = toString(*defaults.data(DictationProfiles::kProfilesKey));
  int changes = 0;
  store->onProfilesChange = [&] { ++changes; };
  uint8_t version = store->profilesVersion();
  // 0xC3 opens a two-byte UTF-8 sequence that never gets its second byte, so encoding the list
  // fails.
  auto broken = profile("\xC3");
  store->setProfiles({broken, store->profiles().back()});
  store->setSelectedID(broken.id);
  // The last list that could be encoded survives; it is neither removed nor cut short.
  EXPECT_EQ(toString(*defaults.data(DictationProfiles::kProfilesKey)), before);
  // The selection is stored all the same, so for now it names a profile that the stored list does
  // not contain.
  EXPECT_EQ(defaults.text(DictationProfiles::kSelectedKey), broken.id.text());
  // The addition is done in int; the cast brings the expected value back to 8 bits, so it wraps as
  // the version does.
  EXPECT_EQ(store->profilesVersion(), static_cast<uint8_t>(version + 2));
  EXPECT_EQ(changes, 2);
}

TEST_F(DictationProfilesTest, ProfileListCarriesVersionSelectionAndNames) {
  auto a = profile("A");
  auto b = profile("B");
  storeList({a, b, builtIn()});
  auto store = load();
  store->setSelectedID(b.id);
  EXPECT_EQ(store->profileList(),
            (ProfileList{store->profilesVersion(), 1, {"A", "B", "Только микрофон"}}));
  // An id that no profile has is accepted as it is; the fallback happens when the selection is
  // looked up, not when it is set.
  store->setSelectedID(Uuid::random());
  EXPECT_EQ(store->selectedProfile(), a) << "a selection naming no profile falls back to the first";
  EXPECT_EQ(store->selectedIndex(), 0);
}

TEST_F(DictationProfilesTest, AddProfileGoesBeforeTheBuiltInOne) {
  auto a = profile("A");
  auto b = profile("B");
  storeList({a, b, builtIn()});
  auto store = load();
  store->setSelectedID(b.id);
  store->addProfile();
  EXPECT_EQ(names(store->profiles()),
            (std::vector<std::string>{"A", "B", "Новый", "Только микрофон"}));
  // Index 2 is the place just before the built-in profile, which must stay last.
  const auto& added = store->profiles()[2];
  EXPECT_FALSE(added.shortcut);
  EXPECT_EQ(added.mode, DictationMode::tap);
  EXPECT_FALSE(added.builtIn);
  // Adding does not select the new profile.
  EXPECT_EQ(store->selectedID(), b.id);
  EXPECT_EQ(storedList(), store->profiles());
}

TEST_F(DictationProfilesTest, DeletingTheBuiltInProfileDoesNothing) {
  auto store = load();
  int changes = 0;
  store->onProfilesChange = [&] { ++changes; };
  uint8_t version = store->profilesVersion();
  store->deleteProfile(store->profiles().back().id);
  // An unknown id is ignored in the same way: no save, no callback, no new version.
  store->deleteProfile(Uuid::random());
  EXPECT_EQ(store->profiles().size(), 1u);
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(store->profilesVersion(), version);
}

TEST_F(DictationProfilesTest, DeletingTheSelectedProfileSelectsTheFirst) {
  auto a = profile("A");
  auto b = profile("B");
  storeList({a, b, builtIn()});
  auto store = load();
  store->setSelectedID(b.id);
  store->deleteProfile(b.id);
  EXPECT_EQ(names(store->profiles()), (std::vector<std::string>{"A", "Только микрофон"}));
  EXPECT_EQ(store->selectedID(), a.id);
  EXPECT_EQ(defaults.text(DictationProfiles::kSelectedKey), a.id.text());

  // With A gone too, the built-in profile is the one left, and so the selection moves to it.
  store->deleteProfile(a.id);
  EXPECT_EQ(store->selectedID(), store->profiles().front().id);
}

TEST_F(DictationProfilesTest, SelectProfileAtSelectsAndBringsTheApplicationForward) {
  auto notes = profile("Notes", kCmdD, "org.example.Notes");
  auto editor = profile("Editor", kCmdD, "org.example.Editor");
  storeList({notes, editor, builtIn()});
  RunningApplication notesApp{"org.example.Notes", "Notes", 10, true};
  workspace.running = {notesApp};
  // Editor is not among the running applications but has an installed location, so it can be
  // launched but not activated.
  workspace.locations["org.example.Editor"] = "/usr/share/applications/org.example.Editor.desktop";
  auto store = load();

  // Three profiles make 0 to 2 the valid positions; 3 and -1 must be ignored, not clamped to the
  // nearest one.
  store->selectProfileAt(3);
  store->selectProfileAt(-1);
  EXPECT_FALSE(store->selectedID());

  store->selectProfileAt(0);
  EXPECT_EQ(store->selectedID(), notes.id);
  ASSERT_EQ(workspace.activated.size(), 1u);
  EXPECT_EQ(workspace.activated[0], notesApp);

  // Selected already and in front now: nothing more happens.
  store->selectProfileAt(0);
  EXPECT_EQ(workspace.activated.size(), 1u);

  // Not running: launched from where it is installed.
  store->selectProfileAt(1);
  EXPECT_EQ(store->selectedID(), editor.id);
  EXPECT_EQ(workspace.launched,
            (std::vector<std::string>{"/usr/share/applications/org.example.Editor.desktop"}));
}

TEST_F(DictationProfilesTest, ResolvesAProfileWithoutIdentifierByRunningApplicationName) {
  auto store = load();
  workspace.running = {
      {"org.example.tray", "Терминал", 5, false},  // a tray helper is never chosen
      {"org.example.Terminal", "ТЕРМИНАЛ", 6, true},
      {"org.example.Other", "Терминал", 7, true},
  };
  // The surrounding blanks and the letter case are ignored, for Cyrillic too. Of the regular
  // applications the first match in the list wins, so process 6 is chosen although 7 has the name
  // with the tray helper's capitals.
  auto p = profile("  терминал\t", kCmdD);
  EXPECT_EQ(store->resolvedEntryID(p), "org.example.Terminal");
  EXPECT_EQ(store->resolvedEntryID(profile("Нет такого")), std::nullopt);
  // A profile with its own identifier gets it back unchanged, even though no such application is
  // running.
  EXPECT_EQ(store->resolvedEntryID(profile("X", kCmdD, "org.example.X")), "org.example.X");

  // The same name is not enough: process 7 is in front, but the profile resolves to the identifier
  // of process 6.
  workspace.frontmost = workspace.running[2];
  EXPECT_FALSE(store->isFrontmost(p));
  workspace.frontmost = workspace.running[1];
  EXPECT_TRUE(store->isFrontmost(p));
  // Without an identifier the front application cannot be compared with the resolved one, so it
  // does not count, whatever its name.
  workspace.frontmost = RunningApplication{std::nullopt, "Терминал", 9, true};
  EXPECT_FALSE(store->isFrontmost(p));
  workspace.frontmost.reset();
  EXPECT_FALSE(store->isFrontmost(p));
}

TEST_F(DictationProfilesTest, ProfileOfNoRunningApplicationCountsAsFrontmost) {
  auto store = load();
  workspace.running = {{"org.example.A", "A", 1, true}};
  auto p = profile("Нигде");
  // Nothing resolves for this name, so there is no application to wait for. Counting it as in
  // front lets the shortcut go to whatever has the focus.
  EXPECT_TRUE(store->isFrontmost(p));
  store->bringToFront(p);
  EXPECT_TRUE(workspace.activated.empty());
  EXPECT_TRUE(workspace.launched.empty());
}

// A Wayland desktop we have no way into shows no windows: that must not read as "not running",
// or every dictation start would launch another copy of the application.
TEST_F(DictationProfilesTest, ADesktopThatHidesItsWindowsNeverLaunchesOrActivates) {
  auto notes = profile("Notes", kCmdD, "org.example.Notes");
  storeList({notes, builtIn()});
  workspace.seesAnyWindow = false;
  // The application could be launched from here, so an empty launched list below means the launch
  // was held back, not that it was impossible.
  workspace.locations["org.example.Notes"] = "/usr/share/applications/org.example.Notes.desktop";
  auto store = load();

  EXPECT_TRUE(store->isFrontmost(notes));
  store->selectProfileAt(0);
  store->bringToFront(notes);
  // Selecting still works; only activating and launching are left out.
  EXPECT_EQ(store->selectedID(), notes.id);
  EXPECT_TRUE(workspace.activated.empty());
  EXPECT_TRUE(workspace.launched.empty());
}

TEST(DictationProfilesMatch, FollowsIdentifierThenNameThenTheBuiltInProfile) {
  // Lower case and a trailing space, so a match with "ChatGPT" needs the same trimming and case
  // folding as the search among running applications.
  auto byName = profile("chatgpt ", kCmdD);
  auto byId = profile("Chat", kCmdD, "com.openai.chat");
  auto named = profile("Notes", kCmdD, "org.example.Notes");
  auto fallback = builtIn();
  const std::optional<std::string> own = "quorell";
  using P = DictationProfiles;
  // Both profiles fit this application; the identifier wins although the profile that fits by name
  // comes first.
  EXPECT_EQ(P::matchProfile("com.openai.chat", "ChatGPT", own, {byName, byId, fallback}), byId.id);
  EXPECT_EQ(P::matchProfile("com.openai.chat", "ChatGPT", own, {byName, fallback}), byName.id);
  EXPECT_EQ(P::matchProfile("com.openai.chat", "Other", own, {byName, fallback}), fallback.id);
  // A profile with its own identifier is never matched by name.
  EXPECT_EQ(P::matchProfile("org.example.Other", "notes", own, {named, fallback}), fallback.id);
  // With no identifier the name alone can still decide.
  EXPECT_EQ(P::matchProfile(std::nullopt, "ChatGPT", own, {byName, fallback}), byName.id);
  // With neither identifier nor name there is nothing to match, and the result is empty instead of
  // the built-in profile.
  EXPECT_EQ(P::matchProfile(std::nullopt, std::nullopt, own, {byName, fallback}), std::nullopt);
  // The program's own window matches no profile, not even the built-in one, so coming to the front
  // itself must not change the selection.
  EXPECT_EQ(P::matchProfile("quorell", "Quorell", own, {byName, fallback}), std::nullopt);
  // With an empty list there is no built-in profile to fall back to.
  EXPECT_EQ(P::matchProfile("com.openai.chat", "ChatGPT", own, {}), std::nullopt);
  // The identifier match is exact.
  EXPECT_EQ(P::matchProfile("COM.OPENAI.CHAT", "x", own, {byId, fallback}), fallback.id);
}

TEST(DictationProfilesKnown, KnownApplicationsHaveTheirShortcut) {
  using P = DictationProfiles;
  EXPECT_EQ(P::knownShortcut("com.openai.chat"), (Shortcut{2, 0x120000, "⇧⌘ D", std::nullopt}));
  EXPECT_EQ(P::knownShortcut("com.openai.codex"), (Shortcut{2, 0x120000, "⇧⌘ D", std::nullopt}));
  EXPECT_EQ(P::knownShortcut("com.anthropic.claudefordesktop"),
            (Shortcut{2, 0x100000, "⌘ D", std::nullopt}));
  EXPECT_EQ(P::knownShortcut("com.google.antigravity"),
            (Shortcut{11, 0x40000, "⌃ B", std::nullopt}));
  // The Linux desktop entry of the same editor.
  EXPECT_EQ(P::knownShortcut("antigravity"), (Shortcut{11, 0x40000, "⌃ B", std::nullopt}));
  // Identifiers are compared whole: neither a longer one that starts like a known one nor a
  // shorter one gets a shortcut.
  EXPECT_EQ(P::knownShortcut("antigravity-insiders"), std::nullopt);
  EXPECT_EQ(P::knownShortcut("com.openai"), std::nullopt);
  EXPECT_EQ(P::knownShortcut(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace quorell
