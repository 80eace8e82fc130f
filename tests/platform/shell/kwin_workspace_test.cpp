// The KWin workspace against a stand-in of KWin's scripting interface on a private session bus.
#include "platform/shell/kwin_workspace.hpp"

#include <unistd.h>

#include <fstream>

#include "platform/shell/kwin_scripts.hpp"
#include "tests/platform/shell/shell_bus_fixture.hpp"

namespace quorell {
namespace {

class KWinWorkspaceTest : public ShellBusFixture {
 protected:
  void SetUp() override {
    if (!connectControl("org.quorell.test.KWinControl")) {
      GTEST_SKIP() << "needs the stand-ins: run tests/integration/shell_workspace.sh";
    }
    reset(false);
    // The stream is a temporary, so the file is closed and complete at the end of this statement,
    // before open() hands the folder to DesktopEntries. The name differs from the ID and the
    // class, which lets tests tell where a display name came from.
    std::ofstream(applications.path() / "org.example.Editor.desktop")
        << "[Desktop Entry]\nType=Application\nName=Редактор\nExec=editor-bin %F\n";
  }

  // True selects the object paths of KWin 5, "/0" for script 0; false selects those of KWin 6,
  // "/Scripting/Script0".
  void reset(bool oldPaths) { standIn().callMethod("Reset").onInterface(kControl).withArguments(oldPaths); }
  void open() {
    // The right side is evaluated before the old pointer is released, so a workspace still held
    // here would overlap with the new one. Tests that open one per round therefore reset it within
    // the round.
    workspace = KWinWorkspace::open(queue, watcher, DesktopEntries({applications.path()}));
    ASSERT_TRUE(workspace);
  }
  // A call to our focus object, as KWin's callDBus makes it or from another connection.
  void callFocus(bool asStranger, const std::string& method, const std::vector<std::string>& args) {
    // The outcome is not returned here. It is recorded as a "reply" event, so a test runs the
    // queue first and then reads it through replies().
    standIn().callMethod("CallFocus").onInterface(kControl).withArguments(asStranger, method, args);
  }
  // The outcomes of the calls made through callFocus, in order.
  nlohmann::json replies(const std::string& who) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& reply : callsOf("reply")) {
      // The "as" field says who made the call: "kwin", "stranger", or "script" when a script
      // running in the engine made it.
      if (reply["as"] == who) out.push_back(reply);
    }
    return out;
  }
  void reportEditor() {
    // The two raw strings join into one JSON text, so this is a single argument listing two
    // windows: the editor, and a panel that has a class but no ID.
    callFocus(false, "Windows",
              {R"([{"id":"org.example.Editor","class":"editor","pid":4242,"regular":true},)"
               R"({"id":"","class":"plasmashell","pid":3,"regular":false}])"});
    callFocus(false, "Activated", {"org.example.Editor", "editor", "4242"});
    // The wait is for the effect of Activated, the later of the two reports.
    ASSERT_TRUE(runUntil([&] { return workspace->frontmostApplication().has_value(); }));
  }

  std::unique_ptr<KWinWorkspace> workspace;
};

TEST_F(KWinWorkspaceTest, LoadsAPrivateWatchingScriptRunsItAndUnloadsItAtExit) {
  for (bool oldPaths : {false, true}) {
    SCOPED_TRACE(oldPaths ? "KWin 5: /<id>" : "KWin 6: /Scripting/Script<id>");
    reset(oldPaths);
    open();
    // The queue has not run since open(), so all three calls must have been made before it
    // returned.
    auto events = calls();
    ASSERT_EQ(events.size(), 3u) << events.dump();
    // A copy left by an earlier run would make KWin refuse the name.
    EXPECT_EQ(events[0]["method"], "unloadScript");
    EXPECT_EQ(events[0]["plugin"], KWinWorkspace::kWatchPlugin);
    const auto& load = events[1];
    EXPECT_EQ(load["method"], "loadScript");
    EXPECT_EQ(load["plugin"], KWinWorkspace::kWatchPlugin);
    EXPECT_EQ(load["content"], kwinWatchScript());
    // The mode is octal and was recorded at the time of loading; the file is gone by the end of
    // the round, so it could not be read then.
    EXPECT_EQ(load["mode"], 0600);
    const std::filesystem::path file = load["path"].get<std::string>();
    EXPECT_EQ(TempDirectory::mode(file.parent_path()), 0700);
    // KWin counts scripts from 0.
    const int id = load["id"].get<int>();
    // Zero is a valid script number here. Code that took it for a failure would never reach the
    // run call checked next.
    ASSERT_EQ(id, 0);
    EXPECT_EQ(events[2]["method"], "run");
    EXPECT_EQ(events[2]["path"],
              oldPaths ? "/" + std::to_string(id) : "/Scripting/Script" + std::to_string(id));
    EXPECT_FALSE(workspace->seesWindows()) << "nothing is seen before the script reports";

    // This runs the destructor, and the queue does not run afterwards. Unloading the script and
    // removing the file and its folder must therefore be finished when reset() returns.
    workspace.reset();
    auto unloads = callsOf("unloadScript");
    ASSERT_FALSE(unloads.empty());
    EXPECT_EQ(unloads.back()["plugin"], KWinWorkspace::kWatchPlugin);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_FALSE(std::filesystem::exists(file.parent_path()));
  }
}

TEST_F(KWinWorkspaceTest, ReportsFromKWinAreBelievedAndStrangersAreRefused) {
  open();
  std::vector<RunningApplication> seen;
  workspace->observeActivation([&](const RunningApplication& app) { seen.push_back(app); });
  reportEditor();
  // The name comes from the desktop entry, not from the class "editor", and the process number
  // that was reported as the text "4242" is a number again.
  const RunningApplication editor{"org.example.Editor", "Редактор", 4242, true};
  EXPECT_TRUE(workspace->seesWindows());
  EXPECT_EQ(workspace->frontmostApplication(), editor);
  auto running = workspace->runningApplications();
  ASSERT_EQ(running.size(), 2u);
  EXPECT_EQ(running[0], editor);
  // With no ID to look up, the window's class serves as its name.
  EXPECT_EQ(running[1].displayName, "plasmashell");
  EXPECT_FALSE(running[1].isRegular);
  // The observer is waited for separately, since the state may already have changed before the
  // observer is told.
  ASSERT_TRUE(runUntil([&] { return seen.size() == 1; }));
  EXPECT_EQ(seen[0], editor);

  // A stranger first claims, in a forged NameOwnerChanged, to be KWin.
  standIn().callMethod("StrangerClaimsKWin").onInterface(kControl);
  callFocus(true, "Activated", {"org.example.Intruder", "intruder", "66"});
  callFocus(true, "Windows", {"[]"});
  callFocus(true, "ActivationDone", {});
  // All three refusals must be in before the state is compared, or the checks below could pass
  // just because the calls had not been handled yet.
  ASSERT_TRUE(runUntil([&] { return replies("stranger").size() == 3; }));
  for (const auto& reply : replies("stranger")) {
    EXPECT_EQ(reply["error"], "org.freedesktop.DBus.Error.AccessDenied") << reply.dump();
  }
  // A refusal alone does not show that nothing changed, so any late effect gets time to appear.
  settle();
  EXPECT_EQ(workspace->frontmostApplication(), editor);
  EXPECT_EQ(workspace->runningApplications().size(), 2u);
  EXPECT_EQ(seen.size(), 1u);
  // Had the forged owner change been believed, it would have looked like KWin starting anew, which
  // makes the workspace load its script again. One load in total shows that it was ignored.
  EXPECT_TRUE(callsOf("loadScript").size() == 1u) << "a stranger's call loaded nothing";

  // Nothing active; then KWin's own word still counts.
  callFocus(false, "Activated", {"", "", "0"});
  ASSERT_TRUE(runUntil([&] { return !workspace->frontmostApplication(); }));
  for (const auto& reply : replies("kwin")) EXPECT_EQ(reply["error"], "") << reply.dump();
}

TEST_F(KWinWorkspaceTest, AccessObserversHearOnceTheScriptReports) {
  open();
  std::vector<bool> heard;
  workspace->observeWindowAccess([&] { heard.push_back(workspace->seesWindows()); });
  settle();
  EXPECT_TRUE(heard.empty()) << "nothing reported yet, nothing changed";
  reportEditor();
  ASSERT_TRUE(runUntil([&] { return !heard.empty(); }));
  // The second report changes nothing it could say.
  callFocus(false, "Activated", {"org.example.Editor", "editor", "4242"});
  settle();
  EXPECT_EQ(heard, std::vector<bool>{true});
}

TEST_F(KWinWorkspaceTest, ActivationLoadsAOneShotScriptWithTheWindowsIDAsALiteral) {
  open();
  // A window whose application ID is made to break out of a string literal.
  const std::string hostile = "x\"); workspace.activeWindow=null; (\"";
  // The hostile ID is not fit to be kept as a desktop entry ID, so the application is identified
  // by its process instead. That needs a process that really exists, and this one does.
  const int32_t self = ::getpid();
  nlohmann::json windows = nlohmann::json::array(
      {{{"id", hostile}, {"class", ""}, {"pid", self}, {"regular", true}}});
  callFocus(false, "Windows", {windows.dump()});
  ASSERT_TRUE(runUntil([&] { return workspace->runningApplications().size() == 1; }));
  RunningApplication target = workspace->runningApplications()[0];
  ASSERT_TRUE(target.desktopEntryID);
  // Opening has already loaded the watching script, so the activation is counted from here.
  const size_t loadedBefore = callsOf("loadScript").size();

  ASSERT_TRUE(workspace->activate(target));
  auto loads = callsOf("loadScript");
  ASSERT_EQ(loads.size(), loadedBefore + 1);
  const auto& load = loads.back();
  EXPECT_EQ(load["plugin"], KWinWorkspace::kActivationPlugin);
  EXPECT_EQ(load["mode"], 0600);
  const std::string script = load["content"];
  // The script gets the ID exactly as KWin reported it, not the replacement in
  // target.desktopEntryID; KWin's window carries only the reported one, so the script could not
  // find it by the other.
  EXPECT_EQ(script, kwinActivationScript(hostile, "", self));
  EXPECT_NE(script.find("var wanted = \"x\\\"); workspace.activeWindow=null; (\\\"\";\n"),
            std::string::npos)
      << script;
  auto events = calls();
  EXPECT_EQ(events.back()["method"], "run");
  const std::filesystem::path file = load["path"].get<std::string>();
  EXPECT_TRUE(std::filesystem::exists(file)) << "KWin may read the file after run() returned";

  // The script says it has run: then it is unloaded and its file removed.
  callFocus(false, "ActivationDone", {});
  // The last unload must be the one for the activation script, because open() has already unloaded
  // the watching script's name once.
  ASSERT_TRUE(runUntil([&] {
    auto unloads = callsOf("unloadScript");
    return !unloads.empty() && unloads.back()["plugin"] == KWinWorkspace::kActivationPlugin &&
           !std::filesystem::exists(file);
  }));

  // Nothing KWin did not list is activated, and nothing is loaded for it.
  EXPECT_FALSE(workspace->activate({"org.example.Editor", "Редактор", 4242, true}));
  EXPECT_EQ(callsOf("loadScript").size(), loadedBefore + 1);
}

TEST_F(KWinWorkspaceTest, AKWinThatComesLaterOrRestartsGetsTheScript) {
  // The name is given up before open(), which must still succeed when no KWin is running.
  standIn().callMethod("Release").onInterface(kControl);
  open();
  settle();
  EXPECT_TRUE(callsOf("loadScript").empty());
  EXPECT_FALSE(workspace->seesWindows());

  standIn().callMethod("Take").onInterface(kControl);
  // Nothing calls the workspace here: it has to notice the new owner of the name by itself, then
  // load and run the script.
  ASSERT_TRUE(runUntil([&] { return callsOf("run").size() == 1; }));
  reportEditor();
  EXPECT_TRUE(workspace->seesWindows());

  // KWin goes away: what it said no longer holds.
  standIn().callMethod("Release").onInterface(kControl);
  ASSERT_TRUE(runUntil([&] { return !workspace->seesWindows(); }));
  EXPECT_EQ(workspace->frontmostApplication(), std::nullopt);
  EXPECT_TRUE(workspace->runningApplications().empty());
  standIn().callMethod("Take").onInterface(kControl);
  // The count runs over the whole test: one run for the first arrival and one for the second. A
  // script does not outlive the KWin that loaded it.
  ASSERT_TRUE(runUntil([&] { return callsOf("run").size() == 2; }));
}

// The scripts themselves, run by a JavaScript engine against a pretend KWin of each generation
// (KWin 5's byte-array properties included): what they report, and which window the one-shot
// script activates when a window's ID is made to break out of its literal.
TEST_F(KWinWorkspaceTest, TheScriptsReportAndActivateInAJavaScriptEngine) {
  const std::string hostile = "x\"); workspace.activeWindow=null; (\"";
  const int32_t self = ::getpid();
  for (int generation : {5, 6}) {
    SCOPED_TRACE("KWin " + std::to_string(generation));
    reset(generation == 5);
    // Windows are numbered by their place in this list. Window 0 is active at first; the events
    // then activate window 1 and remove window 0. That leaves windows 1, 2 and 3, which the
    // workspace lists as 0, 1 and 2, so the hostile window 2 is running[1] below.
    nlohmann::json world = {
        {"generation", generation},
        {"active", 0},
        {"windows",
         {{{"desktopFileName", "org.example.Editor"}, {"resourceClass", "editor"}, {"pid", 4242}},
          {{"desktopFileName", "org.example.Decoy"}, {"resourceClass", "decoy"}, {"pid", 5}},
          {{"desktopFileName", hostile}, {"pid", self}, {"minimized", true}},
          {{"desktopFileName", ""}, {"resourceClass", "plasmashell"}, {"pid", 3},
           {"normalWindow", false}}}},
        {"events", {{{"activate", 1}}, {{"remove", 0}}}}};
    standIn().callMethod("SetWorld").onInterface(kControl).withArguments(world.dump());
    std::vector<RunningApplication> seen;
    open();
    workspace->observeActivation([&](const RunningApplication& app) { seen.push_back(app); });
    ASSERT_TRUE(runUntil([&] {
      auto front = workspace->frontmostApplication();
      return front && front->desktopEntryID == "org.example.Decoy" &&
             workspace->runningApplications().size() == 3;
    })) << calls().dump();
    EXPECT_TRUE(callsOf("scriptFailed").empty()) << callsOf("scriptFailed").dump();
    for (const auto& reply : replies("script")) EXPECT_EQ(reply["error"], "") << reply.dump();
    ASSERT_TRUE(runUntil([&] { return !seen.empty(); }));
    // Only the last report is compared, because the editor may have been reported before the decoy
    // became active.
    EXPECT_EQ(seen.back().desktopEntryID, "org.example.Decoy");
    EXPECT_EQ(seen.back().processIdentifier, 5);

    auto running = workspace->runningApplications();
    EXPECT_EQ(running[0].desktopEntryID, "org.example.Decoy");
    EXPECT_EQ(running[2].displayName, "plasmashell");
    EXPECT_FALSE(running[2].isRegular);
    const RunningApplication& target = running[1];
    ASSERT_EQ(target.processIdentifier, self);

    ASSERT_TRUE(workspace->activate(target));
    // No ActivationDone is sent by hand in this test. The unload can follow only if the script
    // itself reported back, so the wait covers the whole round trip. The plugin name is checked
    // because the watching script can leave a result too.
    ASSERT_TRUE(runUntil([&] {
      auto unloads = callsOf("unloadScript");
      return !callsOf("scriptResult").empty() && callsOf("scriptResult").back()["plugin"] ==
                 KWinWorkspace::kActivationPlugin &&
             !unloads.empty() && unloads.back()["plugin"] == KWinWorkspace::kActivationPlugin;
    })) << calls().dump();
    const auto result = callsOf("scriptResult").back();
    // The pretend KWin starts from the world as given: window 2 is the hostile one.
    EXPECT_EQ(result["active"], 2) << result.dump();
    // The hostile window started minimized, so the script must have restored it as well as made it
    // active.
    EXPECT_EQ(result["minimized"][2], false) << result.dump();
    // The observer refers to this round's own list, so the workspace has to go before the list
    // does.
    workspace.reset();
  }
}

}  // namespace
}  // namespace quorell
