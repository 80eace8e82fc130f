// Real X11 input and activation: keys and wheel clicks posted through XTest arrive in a test
// window, and the workspace follows the active window. Needs a display with a window manager;
// tests/integration/xtest_input.sh starts Xvfb and openbox and sets QUORELL_X11_TEST=1.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "platform/desktop/x11_workspace.hpp"
#include "platform/doubles/manual_main_queue.hpp"
#include "platform/input/xtest_key_event_poster.hpp"
#include "platform/key_event_poster.hpp"
#include "support/temp_directory.hpp"
#include "support/x11_test_client.hpp"

namespace quorell {
namespace {

using namespace x11test;

class X11DesktopTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("QUORELL_X11_TEST")) {
      GTEST_SKIP() << "needs Xvfb and a window manager: run tests/integration/xtest_input.sh";
    }
    // One client for every test: see destroyWindows.
    static X11TestClient shared;
    client_ = &shared;
    ASSERT_TRUE(client_->ready()) << "no display at DISPLAY";
  }
  void TearDown() override {
    if (client_) client_->destroyWindows();
  }

  X11TestClient& client() { return *client_; }

 private:
  X11TestClient* client_ = nullptr;
};

TEST_F(X11DesktopTest, KeysWithModifiersReachTheFocusedWindow) {
  xcb_window_t window = client().window("quorell-keys", "QuorellKeys");
  ASSERT_TRUE(client().managed(window));
  ASSERT_TRUE(client().activate(window));
  auto poster = XTestKeyEventPoster::open();
  ASSERT_NE(poster, nullptr);
  EXPECT_TRUE(poster->isTrusted(false));

  const uint64_t shiftCommand = ModifierFlags::kShift | ModifierFlags::kCommand;
  poster->postKey(2, true, shiftCommand);
  poster->postKey(2, false, shiftCommand);
  poster->postKey(11, true, ModifierFlags::kControl | ModifierFlags::kOption);
  poster->postKey(11, false, ModifierFlags::kControl | ModifierFlags::kOption);
  poster->postKey(36, true, 0);
  poster->postKey(36, false, 0);
  poster->postKey(53, true, 0);
  poster->postKey(53, false, 0);
  poster->postKey(48, true, 0);
  poster->postKey(48, false, 0);
  // fn has no X key: nothing arrives for it, and nothing stays pressed.
  poster->postFlagsChanged(63, ModifierFlags::kFn);
  poster->postFlagsChanged(63, 0);
  poster->postKey(2, true, 0);
  poster->postKey(2, false, 0);

  const uint8_t P = XCB_KEY_PRESS, R = XCB_KEY_RELEASE;
  const std::vector<Seen> expected{
      {P, kXShift, 0},
      {P, kXSuper, kShiftMask},
      {P, kXD, kShiftMask | kSuperMask},
      {R, kXD, kShiftMask | kSuperMask},
      {R, kXSuper, kShiftMask | kSuperMask},
      {R, kXShift, kShiftMask},
      {P, kXControl, 0},
      {P, kXAlt, kControlMask},
      {P, kXB, kControlMask | kAltMask},
      {R, kXB, kControlMask | kAltMask},
      {R, kXAlt, kControlMask | kAltMask},
      {R, kXControl, kControlMask},
      {P, kXReturn, 0},
      {R, kXReturn, 0},
      {P, kXEscape, 0},
      {R, kXEscape, 0},
      {P, kXTab, 0},
      {R, kXTab, 0},
      {P, kXD, 0},
      {R, kXD, 0},
  };
  EXPECT_EQ(client().input(window, expected.size()), expected);
}

TEST_F(X11DesktopTest, ScrollingArrivesAsWheelClicksWithTheRemainderCarried) {
  xcb_window_t window = client().window("quorell-wheel", "QuorellWheel");
  ASSERT_TRUE(client().managed(window));
  ASSERT_TRUE(client().activate(window));
  client().pointerInto(window);
  auto poster = XTestKeyEventPoster::open();
  ASSERT_NE(poster, nullptr);

  // One crown step up spread over its ticks is one click; 10 more pixels wait for more.
  for (int32_t step : {11, 8, 6, 5, 4, 3, 2, 1, 1, 1, 1, 1}) poster->postScroll(step);
  poster->postScroll(10);
  poster->postScroll(34);   // 44 again: a second click
  poster->postScroll(-50);  // reversal: one click down, 6 pixels carried
  poster->postScroll(20);   // reversal again: the 6 are dropped, 20 is not a click yet
  poster->postScroll(-88);  // two clicks down
  // A key after the wheel: any click too many would arrive before it.
  poster->postKey(36, true, 0);
  poster->postKey(36, false, 0);

  const uint8_t P = XCB_BUTTON_PRESS, R = XCB_BUTTON_RELEASE;
  std::vector<Seen> expected;
  for (uint8_t button : {4, 4, 5, 5, 5}) {
    expected.push_back({P, button, 0});
    expected.push_back({R, button, 0});
  }
  expected.push_back({XCB_KEY_PRESS, kXReturn, 0});
  expected.push_back({XCB_KEY_RELEASE, kXReturn, 0});
  auto seen = client().input(window, expected.size());
  // Button masks show in the release's state; compare type and button only.
  ASSERT_EQ(seen.size(), expected.size());
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].type, expected[i].type) << i;
    EXPECT_EQ(seen[i].detail, expected[i].detail) << i;
  }
}

TEST_F(X11DesktopTest, WorkspaceFollowsTheActiveWindow) {
  TempDirectory temp;
  auto applications = temp.path() / "applications";
  std::filesystem::create_directories(applications);
  std::ofstream(applications / "org.quorell.TestA.desktop")
      << "[Desktop Entry]\nType=Application\nName=Окно А\nExec=true\n"
         "StartupWMClass=QuorellTestA\n";
  std::ofstream(applications / "org.quorell.TestB.desktop")
      << "[Desktop Entry]\nType=Application\nName=Окно Б\nExec=true\n";

  ManualClock clock;
  ManualMainQueue queue(clock);
  X11Workspace workspace(queue, DesktopEntries({applications}));
  ASSERT_TRUE(workspace.hasDisplay());
  std::vector<RunningApplication> heard;
  workspace.observeActivation([&](const RunningApplication& app) { heard.push_back(app); });

  xcb_window_t a = client().window("quorell-test-a", "QuorellTestA");
  xcb_window_t b = client().window("quorell-test-b", "QuorellTestB", "org.quorell.TestB");
  xcb_window_t c = client().window("quorell-test-c", "QuorellTestC");
  ASSERT_TRUE(client().managed(a) && client().managed(b) && client().managed(c));

  const int32_t pid = getpid();
  const RunningApplication appA{"org.quorell.TestA", "Окно А", pid, true};
  const RunningApplication appB{"org.quorell.TestB", "Окно Б", pid, true};
  // No desktop entry: the executable names it, the window class is its name.
  const RunningApplication appC{"platform_tests", "QuorellTestC", pid, true};

  ASSERT_TRUE(client().activate(a));
  EXPECT_EQ(workspace.frontmostApplication(), appA);
  auto heardOf = [&](const RunningApplication& app) {
    return X11TestClient::waitFor([&] {
      queue.runPending();
      return !heard.empty() && heard.back() == app;
    });
  };
  EXPECT_TRUE(heardOf(appA));

  auto running = workspace.runningApplications();
  EXPECT_NE(std::find(running.begin(), running.end(), appA), running.end());
  EXPECT_NE(std::find(running.begin(), running.end(), appB), running.end());
  EXPECT_NE(std::find(running.begin(), running.end(), appC), running.end());

  // Bringing another application forward through the workspace itself.
  ASSERT_TRUE(workspace.activate(appB));
  EXPECT_TRUE(X11TestClient::waitFor([&] { return client().active() == b; }));
  EXPECT_TRUE(heardOf(appB));
  // The window manager may pass the focus through no window on the way, so the front
  // application is waited for like the activation itself.
  EXPECT_TRUE(X11TestClient::waitFor([&] { return workspace.frontmostApplication() == appB; }));

  ASSERT_TRUE(client().activate(c));
  EXPECT_TRUE(heardOf(appC));
  EXPECT_EQ(workspace.applicationLocation("org.quorell.TestA"),
            (applications / "org.quorell.TestA.desktop").string());
}

}  // namespace
}  // namespace quorell
