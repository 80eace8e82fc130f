// The workspace on a real wlroots compositor: foot windows with app_ids of our own, focused
// through sway's IPC, seen (and brought forward) through the toplevel list. Needs a running
// sway at WAYLAND_DISPLAY and SWAYSOCK; tests/integration/wayland_workspace.sh starts a private
// headless one and sets QUORELL_WAYLAND_TEST=1.
#include "platform/wayland/wlroots_workspace.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "platform/doubles/manual_main_queue.hpp"
#include "support/temp_directory.hpp"

extern char** environ;

namespace quorell {
// Named, so that the helpers meet no namesake from the other tests built in one batch.
namespace wlroots_workspace_test {
namespace {

// A window as sway's tree shows it.
struct SwayView {
  int64_t pid = 0;
  std::string appId;
  bool focused = false;
};

void collectSwayViews(const nlohmann::json& node, std::vector<SwayView>& out) {
  if (node.contains("app_id") && node["app_id"].is_string()) {
    out.push_back({node.value("pid", int64_t{0}), node["app_id"].get<std::string>(),
                   node.value("focused", false)});
  }
  for (const char* children : {"nodes", "floating_nodes"}) {
    if (!node.contains(children)) continue;
    for (const auto& child : node[children]) collectSwayViews(child, out);
  }
}

std::vector<SwayView> swayViews() {
  std::string text;
  if (FILE* pipe = ::popen("swaymsg -r -t get_tree 2>/dev/null", "r")) {
    char buffer[4096];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
    ::pclose(pipe);
  }
  std::vector<SwayView> out;
  auto tree = nlohmann::json::parse(text, nullptr, false);
  if (!tree.is_discarded()) collectSwayViews(tree, out);
  return out;
}

std::optional<int64_t> swayFocusedPid() {
  for (const auto& view : swayViews()) {
    if (view.focused) return view.pid;
  }
  return std::nullopt;
}

// Our own fixed command texts only: they are passed through the shell.
bool swayCommand(const std::string& command) {
  return std::system(("swaymsg -q '" + command + "'").c_str()) == 0;
}

bool swayFocus(pid_t pid) { return swayCommand("[pid=" + std::to_string(pid) + "] focus"); }

// Bounded polling for the compositor and its clients, which run on their own.
template <typename Condition>
bool waylandEventually(Condition condition) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

// The app_ids of the test windows and the applications they must come out as.
const char* const kAppIdA = "org.quorell.WlA";  // a desktop entry of that very ID
const char* const kAppIdA2 = "quorell-wl-a";    // the same entry's StartupWMClass
const char* const kAppIdB = "quorell-wl-b";     // an entry's StartupWMClass
const char* const kAppIdC = "quorell-wl-c";     // no entry at all
const char* const kAppIdD = "quorell-wl-d";     // an entry's Exec program
const RunningApplication kAppA{"org.quorell.WlA", "Окно А", 0, true};
const RunningApplication kAppB{"org.quorell.WlB", "Окно Б", 0, true};
const RunningApplication kAppC{"quorell-wl-c", "quorell-wl-c", 0, true};
const RunningApplication kAppD{"org.quorell.WlD", "Окно Г", 0, true};

class WlrootsWorkspaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("QUORELL_WAYLAND_TEST")) {
      GTEST_SKIP() << "needs a wlroots compositor: run tests/integration/wayland_workspace.sh";
    }
    applications_ = temp_.path() / "applications";
    std::filesystem::create_directories(applications_);
    std::ofstream(applications_ / "org.quorell.WlA.desktop")
        << "[Desktop Entry]\nType=Application\nName=Окно А\nExec=true\n"
           "StartupWMClass=quorell-wl-a\n";
    std::ofstream(applications_ / "org.quorell.WlB.desktop")
        << "[Desktop Entry]\nType=Application\nName=Окно Б\nExec=true\n"
           "StartupWMClass=quorell-wl-b\n";
    std::ofstream(applications_ / "org.quorell.WlD.desktop")
        << "[Desktop Entry]\nType=Application\nName=Окно Г\n"
           "Exec=/opt/quorell-test/quorell-wl-d --window %U\n";
    std::ofstream(applications_ / "org.quorell.WlLaunched.desktop")
        << "[Desktop Entry]\nType=Application\nName=Запущенное окно\n"
           "Exec=foot --config=/dev/null --log-level=none --app-id=org.quorell.WlLaunched "
           "sleep 600\n";
  }

  void TearDown() override {
    for (pid_t pid : windows_) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    // The launched window's foot is not our child: killed, it is gone once sway lets go of it.
    for (const auto& view : swayViews()) {
      if (view.appId == "org.quorell.WlLaunched") ::kill(static_cast<pid_t>(view.pid), SIGTERM);
    }
    waylandEventually([] {
      for (const auto& view : swayViews()) {
        if (view.appId == "org.quorell.WlLaunched") return false;
      }
      return true;
    });
  }

  std::unique_ptr<WlrootsWorkspace> openWorkspace() {
    return WlrootsWorkspace::open(queue_, DesktopEntries({applications_}));
  }

  // A foot window running `sleep`, once sway shows it focused (new windows take the focus).
  pid_t openWindow(const std::string& appId) {
    std::vector<std::string> words{
        "foot", "--config=/dev/null", "--log-level=none", "--app-id=" + appId, "sleep", "600"};
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, "foot", nullptr, nullptr, argv.data(), environ) != 0) return 0;
    windows_.push_back(pid);
    if (!waylandEventually([&] { return swayFocusedPid() == pid; })) {
      ADD_FAILURE() << "sway never focused the window of " << appId;
    }
    return pid;
  }

  void closeWindow(pid_t pid) {
    std::erase(windows_, pid);
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    EXPECT_TRUE(waylandEventually([&] {
      for (const auto& view : swayViews()) {
        if (view.pid == pid) return false;
      }
      return true;
    }));
  }

  TempDirectory temp_;
  std::filesystem::path applications_;
  ManualClock clock_;
  ManualMainQueue queue_{clock_};
  std::vector<pid_t> windows_;
};

TEST(WlrootsWorkspaceOpen, NoCompositorAtTheGivenPathGivesNothing) {
  TempDirectory temp;
  ManualClock clock;
  ManualMainQueue queue(clock);
  EXPECT_EQ(
      WlrootsWorkspace::open(queue, DesktopEntries({}), (temp.path() / "wayland-missing").string()),
      nullptr);
}

TEST_F(WlrootsWorkspaceTest, FrontFollowsTheFocusAndEachChangeIsAnnouncedOnce) {
  pid_t a1 = openWindow(kAppIdA);
  pid_t a2 = openWindow(kAppIdA2);
  pid_t b = openWindow(kAppIdB);
  pid_t c = openWindow(kAppIdC);
  auto workspace = openWorkspace();
  ASSERT_NE(workspace, nullptr);
  EXPECT_TRUE(workspace->seesWindows());
  std::vector<RunningApplication> heard;
  workspace->observeActivation([&](const RunningApplication& app) { heard.push_back(app); });
  // What is in front when the workspace opens is its starting point, not a change.
  EXPECT_EQ(workspace->frontmostApplication(), kAppC);

  auto focus = [](pid_t pid) { return "[pid=" + std::to_string(pid) + "] focus"; };
  // No change: another window of the application in front (even under another app_id), the
  // same window again, or coming back to it from an empty workspace.
  const struct {
    std::string command;
    std::optional<RunningApplication> front;
  } steps[] = {{focus(a1), kAppA},
               {focus(a2), kAppA},
               {focus(b), kAppB},
               {focus(b), kAppB},
               {"workspace quorell-empty", std::nullopt},
               {focus(b), kAppB},
               {focus(a2), kAppA},
               {focus(c), kAppC}};
  for (const auto& step : steps) {
    ASSERT_TRUE(swayCommand(step.command)) << step.command;
    EXPECT_TRUE(waylandEventually([&] { return workspace->frontmostApplication() == step.front; }))
        << step.command;
  }
  const std::vector<RunningApplication> expected{kAppA, kAppB, kAppA, kAppC};
  EXPECT_TRUE(waylandEventually([&] {
    queue_.runPending();
    return heard.size() >= expected.size() && heard.back() == kAppC;
  }));
  EXPECT_EQ(heard, expected);
}

TEST_F(WlrootsWorkspaceTest, ActivatingReturnsToTheApplicationsLatestWindow) {
  pid_t a1 = openWindow(kAppIdA);
  pid_t a2 = openWindow(kAppIdA);
  pid_t b = openWindow(kAppIdB);
  auto workspace = openWorkspace();
  ASSERT_NE(workspace, nullptr);
  // Each of A's windows in turn is its latest, whichever the compositor lists first.
  for (pid_t latest : {a1, a2}) {
    ASSERT_TRUE(swayFocus(latest));
    ASSERT_TRUE(waylandEventually([&] { return workspace->frontmostApplication() == kAppA; }));
    ASSERT_TRUE(swayFocus(b));
    ASSERT_TRUE(waylandEventually([&] { return workspace->frontmostApplication() == kAppB; }));

    EXPECT_TRUE(workspace->activate(kAppA));
    EXPECT_TRUE(waylandEventually([&] { return swayFocusedPid() == latest; }));
    EXPECT_TRUE(waylandEventually([&] { return workspace->frontmostApplication() == kAppA; }));
  }

  EXPECT_TRUE(workspace->activate(kAppB));
  EXPECT_TRUE(waylandEventually([&] { return swayFocusedPid() == b; }));

  // Nothing to bring forward: an application with no window, or one with no name.
  EXPECT_FALSE(workspace->activate(kAppC));
  EXPECT_FALSE(workspace->activate(RunningApplication{}));
}

TEST_F(WlrootsWorkspaceTest, RunningListsEachApplicationOnceUntilItsLastWindowCloses) {
  using ::testing::UnorderedElementsAre;
  pid_t a1 = openWindow(kAppIdA);
  pid_t b = openWindow(kAppIdB);
  openWindow(kAppIdA);
  openWindow(kAppIdA2);
  pid_t c = openWindow(kAppIdC);
  auto workspace = openWorkspace();
  ASSERT_NE(workspace, nullptr);
  // The compositor decides the order of the windows it lists.
  EXPECT_THAT(workspace->runningApplications(), UnorderedElementsAre(kAppA, kAppB, kAppC));

  // A window opened later is listed after those already there.
  openWindow(kAppIdD);
  EXPECT_TRUE(waylandEventually([&] {
    auto running = workspace->runningApplications();
    return running.size() == 4 && running.back() == kAppD;
  }));
  EXPECT_TRUE(waylandEventually([&] { return workspace->frontmostApplication() == kAppD; }));

  auto withoutB = [](std::vector<RunningApplication> running) {
    return running.size() == 3 && std::find(running.begin(), running.end(), kAppB) == running.end();
  };
  closeWindow(b);
  EXPECT_TRUE(waylandEventually([&] { return withoutB(workspace->runningApplications()); }));
  EXPECT_THAT(workspace->runningApplications(), UnorderedElementsAre(kAppA, kAppC, kAppD));
  // A keeps a window: closing its first one leaves it listed (C closes after it, so once C
  // is gone the first of A has been seen closing too).
  closeWindow(a1);
  closeWindow(c);
  EXPECT_TRUE(waylandEventually([&] { return workspace->runningApplications().size() == 2; }));
  EXPECT_THAT(workspace->runningApplications(), UnorderedElementsAre(kAppA, kAppD));
}

TEST_F(WlrootsWorkspaceTest, LaunchesFromTheDesktopFileAndTheWindowComesForward) {
  openWindow(kAppIdC);
  auto workspace = openWorkspace();
  ASSERT_NE(workspace, nullptr);
  EXPECT_EQ(workspace->applicationLocation("org.quorell.WlA"),
            (applications_ / "org.quorell.WlA.desktop").string());
  EXPECT_EQ(workspace->applicationLocation("org.quorell.Missing"), std::nullopt);

  auto location = workspace->applicationLocation("org.quorell.WlLaunched");
  ASSERT_TRUE(location);
  ASSERT_TRUE(workspace->launchApplication(*location));
  const RunningApplication launched{"org.quorell.WlLaunched", "Запущенное окно", 0, true};
  EXPECT_TRUE(waylandEventually([&] { return workspace->frontmostApplication() == launched; }));
  EXPECT_FALSE(workspace->launchApplication((applications_ / "none.desktop").string()));
}

}  // namespace
}  // namespace wlroots_workspace_test
}  // namespace quorell
