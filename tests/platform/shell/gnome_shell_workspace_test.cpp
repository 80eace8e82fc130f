// The GNOME Shell workspace against a stand-in of our Shell extension on a private session bus.
#include "platform/shell/gnome_shell_workspace.hpp"

#include <unistd.h>

#include <fstream>

#include "platform/shell/window_identity.hpp"
#include "tests/platform/shell/shell_bus_fixture.hpp"

namespace quorell {
namespace {

using ShellApps = std::vector<sdbus::Struct<std::string, std::string, int32_t>>;

class GnomeShellWorkspaceTest : public ShellBusFixture {
 protected:
  void SetUp() override {
    if (!connectControl("org.quorell.test.ShellFocusControl")) {
      GTEST_SKIP() << "needs the stand-ins: run tests/integration/shell_workspace.sh";
    }
    standIn().callMethod("Reset").onInterface(kControl);
    // Written before DesktopEntries is built over this directory. Its Name is what the tests
    // expect when the extension reports an ID with an empty name.
    std::ofstream(applications.path() / "org.example.Editor.desktop")
        << "[Desktop Entry]\nType=Application\nName=Редактор\nExec=editor-bin %F\n";
    workspace = GnomeShellWorkspace::open(queue, watcher, DesktopEntries({applications.path()}));
    ASSERT_TRUE(workspace);
    // The extension's presence is learned through bus traffic that has to be processed first; a
    // test that began earlier could find the workspace still blind.
    ASSERT_TRUE(runUntil([&] { return workspace->seesWindows(); }));
  }

  void setFocus(const std::string& id, const std::string& name, int32_t pid) {
    standIn().callMethod("SetFocus").onInterface(kControl).withArguments(id, name, pid);
  }
  // Each app is an ID, a name and a process ID. The second list holds the IDs for which Activate
  // succeeds, so an app can be running and still refuse.
  void setRunning(const ShellApps& apps, const std::vector<std::string>& activatable) {
    standIn().callMethod("SetRunning").onInterface(kControl).withArguments(apps, activatable);
  }

  std::unique_ptr<GnomeShellWorkspace> workspace;
};

TEST_F(GnomeShellWorkspaceTest, AnswersComeFromTheExtensionWithTheirDesktopEntries) {
  const int32_t self = ::getpid();
  // Three shapes of answer: an ID whose name must come from its desktop entry, a name without an
  // ID, and an ID that is really a path. The second uses this test's own process, because finding
  // its executable needs a live one; the third has process 0, so nothing can replace its rejected
  // ID.
  setRunning({{"org.example.Editor", "", 4242}, {"", "Помощник", self}, {"../../etc/x", "X", 0}},
             {});
  setFocus("org.example.Editor", "", 4242);

  auto front = workspace->frontmostApplication();
  ASSERT_TRUE(front);
  EXPECT_EQ(*front, (RunningApplication{"org.example.Editor", "Редактор", 4242, true}));

  auto running = workspace->runningApplications();
  ASSERT_EQ(running.size(), 3u);
  EXPECT_EQ(running[0], (RunningApplication{"org.example.Editor", "Редактор", 4242, true}));
  EXPECT_EQ(running[1].desktopEntryID, executableOfProcess(self));
  EXPECT_EQ(running[1].displayName, "Помощник");
  EXPECT_EQ(running[2].desktopEntryID, std::nullopt) << "a path is no application ID";

  EXPECT_EQ(workspace->applicationLocation("org.example.Editor"),
            (applications.path() / "org.example.Editor.desktop").string());
  // One bus call for each question: the location came from the desktop entries, and filling in
  // names and IDs asked the extension nothing more.
  EXPECT_EQ(callsOf("FocusedApp").size(), 1u);
  EXPECT_EQ(callsOf("RunningApps").size(), 1u);
}

TEST_F(GnomeShellWorkspaceTest, FocusChangesReachObserversOnlyFromTheExtension) {
  std::vector<RunningApplication> seen;
  workspace->observeActivation([&](const RunningApplication& app) { seen.push_back(app); });
  setFocus("org.example.Editor", "", 11);
  ASSERT_TRUE(runUntil([&] { return seen.size() == 1; }));
  EXPECT_EQ(seen[0], (RunningApplication{"org.example.Editor", "Редактор", 11, true}));

  // The stand-in learns our connection from this call, then forges from another connection a
  // NameOwnerChanged that names the stranger as the extension, and the extension's signal
  // (broadcast and sent to us directly).
  workspace->frontmostApplication();
  standIn().callMethod("StrangerSignals").onInterface(kControl).withArguments(
      std::string("org.example.Intruder"), std::string("Чужой"), int32_t{66});
  // A genuine change sent after the forgeries marks the end of the wait. Waiting for two or more,
  // then settling, also lets a forged signal that slipped through be counted and named in the
  // failure.
  setFocus("org.example.Other", "Другой", 12);
  ASSERT_TRUE(runUntil([&] { return seen.size() >= 2; }));
  settle();
  ASSERT_EQ(seen.size(), 2u) << seen.back().desktopEntryID.value_or("");
  EXPECT_EQ(seen[1], (RunningApplication{"org.example.Other", "Другой", 12, true}));
  // Had the forged owner change been believed, the workspace would now follow the stranger or
  // think the extension gone.
  EXPECT_TRUE(workspace->seesWindows());

  // The same application again is no change.
  setFocus("org.example.Other", "Другой", 12);
  // There is no event to wait for when nothing should happen, so pending traffic is drained before
  // the count is checked.
  settle();
  EXPECT_EQ(seen.size(), 2u);
}

TEST_F(GnomeShellWorkspaceTest, ActivatingAsksTheExtensionForRunningDesktopEntriesOnly) {
  setRunning({{"org.example.Editor", "", 4242}, {"org.example.Other", "", 5}},
             {"org.example.Editor"});
  EXPECT_TRUE(workspace->activate({"org.example.Editor", "Редактор", 4242, true}));
  // This application is running but not activatable, so the refusal comes from the extension
  // itself; its call appears in the log below.
  EXPECT_FALSE(workspace->activate({"org.example.Other", "Other", 5, true}));
  // Neither an application known only by its process nor an ID that is no name is asked for.
  EXPECT_FALSE(workspace->activate({std::nullopt, "X", 7, true}));
  EXPECT_FALSE(workspace->activate({"../org.example.Editor", "X", 7, true}));
  // Four attempts but two calls: the missing ID and the path-like one were turned down before
  // anything went to the bus.
  auto activations = callsOf("Activate");
  ASSERT_EQ(activations.size(), 2u);
  EXPECT_EQ(activations[0]["args"], nlohmann::json::array({"org.example.Editor"}));
  EXPECT_EQ(activations[1]["args"], nlohmann::json::array({"org.example.Other"}));
}

TEST_F(GnomeShellWorkspaceTest, WhileTheExtensionIsOffNothingIsSeenOrAsked) {
  setRunning({{"org.example.Editor", "", 4242}}, {"org.example.Editor"});
  setFocus("org.example.Editor", "", 4242);
  standIn().callMethod("Release").onInterface(kControl);
  // The loss of the extension arrives asynchronously. Counting calls before the workspace has
  // noticed it would let a question still go out.
  ASSERT_TRUE(runUntil([&] { return !workspace->seesWindows(); }));
  const size_t before = calls().size();
  EXPECT_EQ(workspace->frontmostApplication(), std::nullopt);
  EXPECT_TRUE(workspace->runningApplications().empty());
  EXPECT_FALSE(workspace->activate({"org.example.Editor", "Редактор", 4242, true}));
  EXPECT_EQ(calls().size(), before);

  // The same workspace object has to recover by itself when the extension returns, without being
  // opened again.
  standIn().callMethod("Take").onInterface(kControl);
  ASSERT_TRUE(runUntil([&] { return workspace->seesWindows(); }));
  EXPECT_TRUE(workspace->activate({"org.example.Editor", "Редактор", 4242, true}));
}

TEST_F(GnomeShellWorkspaceTest, AccessObserversHearTheExtensionGoAndComeBack) {
  int heard = 0;
  bool seenWhenHeard = true;
  workspace->observeWindowAccess([&] {
    ++heard;
    seenWhenHeard = workspace->seesWindows();
  });
  standIn().callMethod("Release").onInterface(kControl);
  ASSERT_TRUE(runUntil([&] { return heard >= 1; }));
  EXPECT_FALSE(seenWhenHeard);
  const int before = heard;
  standIn().callMethod("Take").onInterface(kControl);
  ASSERT_TRUE(runUntil([&] { return heard > before; }));
  EXPECT_TRUE(seenWhenHeard);
}

TEST_F(GnomeShellWorkspaceTest, TheProbeTellsEnabledFromInstalledFromMissing) {
  TempDirectory installed;
  const auto folder =
      installed.path() / "gnome-shell" / "extensions" / GnomeShellWorkspace::kExtensionUUID;
  std::filesystem::create_directories(folder);
  TempDirectory emptyFolder;  // the extension's folder without its metadata
  std::filesystem::create_directories(emptyFolder.path() / "gnome-shell" / "extensions" /
                                      GnomeShellWorkspace::kExtensionUUID);
  // The metadata file is what makes an extension count as installed; the folder alone, as in
  // emptyFolder, is reported as missing.
  std::ofstream(folder / "metadata.json") << "{}";
  using Extension = GnomeShellWorkspace::Extension;

  // With no directories to search, only the extension's presence on the bus can give this answer.
  EXPECT_EQ(GnomeShellWorkspace::probe(std::nullopt, {}), Extension::enabled);
  // Released before the cases, since a running extension would be reported as enabled whatever the
  // directories hold.
  standIn().callMethod("Release").onInterface(kControl);
  // The second case puts a directory without the extension first, so the search has to go on to
  // the next one.
  struct {
    std::vector<std::filesystem::path> directories;
    Extension expected;
  } cases[] = {
      {{installed.path()}, Extension::installedNotEnabled},
      {{applications.path(), installed.path()}, Extension::installedNotEnabled},
      {{applications.path()}, Extension::missing},
      {{emptyFolder.path()}, Extension::missing},
      {{}, Extension::missing},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GnomeShellWorkspace::probe(std::nullopt, c.directories), c.expected)
        << (c.directories.empty() ? std::string() : c.directories.back().string());
  }
  // Spelled out in full, unlike the folders above, which follow kExtensionUUID, so a change to the
  // command shows up here.
  EXPECT_STREQ(GnomeShellWorkspace::kEnableCommand,
               "gnome-extensions enable quorell-focus@quorell.org");
}

}  // namespace
}  // namespace quorell
