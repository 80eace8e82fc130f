// The KWin prompt keeper against the stand-in of KWin's scripting interface on a private session
// bus, and its script run by node against a pretend KWin 5 and 6 (tests/integration/lib/
// kwin_script_runner.js). tests/integration/shell_workspace.sh runs both.
#include "platform/shell/kwin_prompt_keeper.hpp"

#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "platform/shell/kwin_prompt_script.hpp"
#include "tests/platform/shell/shell_bus_fixture.hpp"

namespace quorell {
namespace {

const PromptWindowMatch kPairingPrompt{"quorell", "Подключить «"};

class KWinPromptKeeperTest : public ShellBusFixture {
 protected:
  void SetUp() override {
    if (!connectControl("org.quorell.test.KWinControl")) {
      GTEST_SKIP() << "needs the stand-ins: run tests/integration/shell_workspace.sh";
    }
    reset(false);
  }
  void reset(bool oldPaths) {
    standIn().callMethod("Reset").onInterface(kControl).withArguments(oldPaths);
  }
  void control(const char* method) { standIn().callMethod(method).onInterface(kControl); }
};

TEST_F(KWinPromptKeeperTest, LoadsAndRunsItsPrivateScriptAndUnloadsItWhenGone) {
  for (bool oldPaths : {false, true}) {
    SCOPED_TRACE(oldPaths ? "KWin 5: /<id>" : "KWin 6: /Scripting/Script<id>");
    reset(oldPaths);
    auto keeper = KWinPromptKeeper::open(queue, watcher, kPairingPrompt);
    ASSERT_TRUE(keeper);
    auto events = calls();
    ASSERT_EQ(events.size(), 3u) << events.dump();
    // A copy left by a crashed run would make KWin refuse the name.
    EXPECT_EQ(events[0]["method"], "unloadScript");
    EXPECT_EQ(events[0]["plugin"], KWinPromptKeeper::kPlugin);
    const auto& load = events[1];
    EXPECT_EQ(load["method"], "loadScript");
    EXPECT_EQ(load["plugin"], KWinPromptKeeper::kPlugin);
    EXPECT_EQ(load["content"], kwinPromptKeeperScript(kPairingPrompt));
    EXPECT_EQ(load["mode"], 0600);
    const std::filesystem::path file = load["path"].get<std::string>();
    EXPECT_EQ(TempDirectory::mode(file.parent_path()), 0700);
    ASSERT_EQ(load["id"], 0);
    EXPECT_EQ(events[2]["method"], "run");
    EXPECT_EQ(events[2]["path"], oldPaths ? "/0" : "/Scripting/Script0");

    keeper.reset();
    events = calls();
    ASSERT_EQ(events.size(), 4u) << events.dump();
    EXPECT_EQ(events[3]["method"], "unloadScript");
    EXPECT_EQ(events[3]["plugin"], KWinPromptKeeper::kPlugin);
    EXPECT_FALSE(std::filesystem::exists(file.parent_path()));
  }
}

TEST_F(KWinPromptKeeperTest, AKWinThatComesLaterOrRestartsGetsTheScript) {
  control("Release");
  auto keeper = KWinPromptKeeper::open(queue, watcher, kPairingPrompt);
  ASSERT_TRUE(keeper) << "KWin may come later";
  settle();
  EXPECT_TRUE(callsOf("loadScript").empty());

  control("Take");
  ASSERT_TRUE(runUntil([&] { return callsOf("run").size() == 1; }));
  // Only the bus daemon says who KWin is: a forged word from a stranger loads nothing.
  standIn()
      .callMethod("StrangerClaimsKWinToProcess")
      .onInterface(kControl)
      .withArguments(static_cast<uint32_t>(::getpid()));
  settle();
  EXPECT_EQ(callsOf("loadScript").size(), 1u);
  control("Release");
  control("Take");
  ASSERT_TRUE(runUntil([&] { return callsOf("run").size() == 2; }));
  auto loads = callsOf("loadScript");
  ASSERT_EQ(loads.size(), 2u);
  EXPECT_EQ(loads[1]["content"], kwinPromptKeeperScript(kPairingPrompt));
}

// The script in node against a pretend KWin of each generation, on a clock that moves only when
// a case says so.
class KWinPromptScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* wanted = std::getenv("QUORELL_SHELL_WORKSPACE_TEST");
    if (wanted == nullptr || std::string(wanted) != "1") {
      GTEST_SKIP() << "needs node: run tests/integration/shell_workspace.sh";
    }
  }

  // The runner's last line: which window is active and what the script set on each.
  nlohmann::json run(const nlohmann::json& world) {
    const auto script = directory.path() / "prompt.js";
    const auto worldFile = directory.path() / "world.json";
    std::ofstream(script) << kwinPromptKeeperScript(kPairingPrompt);
    std::ofstream(worldFile) << world.dump();
    const std::string command = std::string("node ") + QUORELL_SOURCE_DIR +
                                "/tests/integration/lib/kwin_script_runner.js '" + script.string() +
                                "' '" + worldFile.string() + "' 2>&1";
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char buffer[4096];
      while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
      if (::pclose(pipe) != 0) ADD_FAILURE() << output;
    }
    const size_t start = output.rfind('\n', output.size() >= 2 ? output.size() - 2 : 0);
    return nlohmann::json::parse(start == std::string::npos ? output : output.substr(start + 1),
                                 nullptr, false);
  }

  TempDirectory directory;
};

nlohmann::json windowOf(const std::string& resourceClass, const std::string& caption) {
  return {{"resourceClass", resourceClass}, {"caption", caption}, {"pid", 100}};
}

TEST_F(KWinPromptScriptTest, KeepsThePromptAboveAndGivesTheFocusKWinGaveItBack) {
  const auto editor = windowOf("editor", "notes.txt — Редактор");
  const auto settings = windowOf("quorell", "Quorell");
  const auto prompt = windowOf("quorell", "Подключить «Часы»? — Quorell");
  struct Case {
    const char* name;
    nlohmann::json windows;  // window 0 is active at the start
    nlohmann::json events;
    int active;
    std::vector<bool> kept;  // keepAbove, onAllDesktops and both skips, per window at the end
  };
  const Case cases[] = {
      {"prompts already open are kept; other windows are not",
       {editor, settings, prompt, windowOf("other", "Подключить «Часы»? — Quorell"),
        windowOf("quorell", "Не Подключить «Часы»")},
       nlohmann::json::array(), 0, {false, false, true, false, false}},
      {"KWin activates a new prompt at once: the editor gets the focus back",
       {editor, settings},
       {{{"add", prompt}}, {{"advance", 100}}, {{"activate", 2}}}, 0, {false, false, true}},
      {"activated at the grace's very end: given back",
       {editor, settings},
       {{{"add", prompt}}, {{"advance", kPromptFocusGraceMs}}, {{"activate", 2}}}, 0,
       {false, false, true}},
      {"activated after the grace: the user's click stays",
       {editor, settings},
       {{{"add", prompt}}, {{"advance", kPromptFocusGraceMs + 1}}, {{"activate", 2}}}, 2,
       {false, false, true}},
      {"activated again right after being given back: the user's click stays",
       {editor, settings},
       {{{"add", prompt}}, {{"activate", 2}}, {{"advance", 50}}, {{"activate", 2}}}, 2,
       {false, false, true}},
      {"the user moves to another window first: that one gets the focus back",
       {editor, settings},
       {{{"add", prompt}}, {{"activate", 1}}, {{"activate", 2}}}, 1, {false, false, true}},
      {"titled only after it came: kept, and the focus given back",
       {editor, settings},
       {{{"add", windowOf("quorell", "")}}, {{"retitle", {2, "Подключить «Часы»? — Quorell"}}},
        {{"advance", 100}}, {{"activate", 2}}},
       0, {false, false, true}},
      {"a window of ours open before, retitled into a prompt: kept",
       {editor, settings}, {{{"retitle", {1, "Подключить «Часы»? — Quorell"}}}}, 0,
       {false, true}},
      {"another new window of ours keeps the focus it was given",
       {editor}, {{{"add", settings}}, {{"activate", 1}}}, 1, {false, false}},
      // "open": KWin announces and focuses a new window in the order under test.
      {"KWin focuses a prompt as it opens: the editor gets the focus back",
       {editor, settings}, {{{"open", prompt}}}, 0, {false, false, true}},
      {"opened untitled, titled into a prompt within the grace: given back",
       {editor, settings},
       {{{"open", windowOf("quorell", "")}}, {{"advance", 100}},
        {{"retitle", {2, "Подключить «Часы»? — Quorell"}}}},
       0, {false, false, true}},
      {"opened untitled, titled at once: given back to the window the user moved to",
       {editor, settings},
       {{{"activate", 1}}, {{"open", windowOf("quorell", "")}},
        {{"retitle", {2, "Подключить «Часы»? — Quorell"}}}},
       1, {false, false, true}},
      {"opened untitled, the user clicks another window, then it is titled: no steal back",
       {editor, settings},
       {{{"open", windowOf("quorell", "")}}, {{"activate", 1}},
        {{"retitle", {2, "Подключить «Часы»? — Quorell"}}}},
       1, {false, false, true}},
      {"opened and given back, the user's click after the grace stays",
       {editor, settings},
       {{{"open", prompt}}, {{"advance", kPromptFocusGraceMs + 1}}, {{"activate", 2}}}, 2,
       {false, false, true}},
      {"opened and given back, clicked again at once: the user's click stays",
       {editor, settings}, {{{"open", prompt}}, {{"advance", 50}}, {{"activate", 2}}}, 2,
       {false, false, true}},
      {"a window of ours KWin focuses as it opens keeps the focus",
       {editor}, {{{"open", settings}}}, 1, {false, false}},
      {"another application's new window keeps the focus",
       {editor}, {{{"open", windowOf("other", "Подключить «Часы»? — Quorell")}}}, 1,
       {false, false}},
      {"the window the user was in is closed: the prompt keeps the focus KWin gave it",
       {editor}, {{{"remove", 0}}, {{"open", prompt}}}, 0, {true}},
  };
  // How KWin announces a window it opens and focuses: KWin 5.27 and 6.3 activate a Wayland
  // window before adding it; the other order is KWin's to choose too.
  struct Kwin {
    int generation;
    const char* order;
  };
  const Kwin kwins[] = {{5, "activatedFirst"}, {6, "activatedFirst"}, {5, "addedFirst"},
                        {6, "addedFirst"}};
  for (const auto& kwin : kwins) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string("KWin ") + std::to_string(kwin.generation) + ", " + kwin.order +
                   ": " + c.name);
      auto result = run({{"generation", kwin.generation}, {"order", kwin.order}, {"active", 0},
                         {"windows", c.windows}, {"events", c.events}});
      ASSERT_TRUE(result.is_object() && result.contains("windows")) << result.dump();
      EXPECT_EQ(result["active"], c.active);
      ASSERT_EQ(result["windows"].size(), c.kept.size());
      for (size_t i = 0; i < c.kept.size(); ++i) {
        const auto& w = result["windows"][i];
        for (const char* flag : {"keepAbove", "onAllDesktops", "skipTaskbar", "skipSwitcher"}) {
          EXPECT_EQ(w[flag].get<bool>(), c.kept[i]) << "window " << i << " " << flag;
        }
      }
    }
  }
}

}  // namespace
}  // namespace quorell
