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

#include "platform/key_event_poster.hpp"
#include "platform/manual_main_queue.hpp"
#include "platform/x11_workspace.hpp"
#include "platform/xtest_key_event_poster.hpp"
#include "support/temp_directory.hpp"

namespace quorell {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPatience = std::chrono::seconds(10);

// What the test window saw.
struct Seen {
  uint8_t type;    // XCB_KEY_PRESS, XCB_KEY_RELEASE, XCB_BUTTON_PRESS, XCB_BUTTON_RELEASE
  uint8_t detail;  // key code or button
  uint16_t state;  // modifier mask before the event
  bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& s) {
  return out << "{type " << int(s.type) << ", detail " << int(s.detail) << ", state 0x" << std::hex
             << s.state << std::dec << "}";
}

// The test's own client: windows it creates and the input events they receive.
class TestClient {
 public:
  TestClient() {
    xcb_ = xcb_connect(nullptr, &screenNumber_);
    if (xcb_connection_has_error(xcb_)) return;
    xcb_ewmh_init_atoms_replies(&ewmh_, xcb_ewmh_init_atoms(xcb_, &ewmh_), nullptr);
    screen_ = ewmh_.screens[screenNumber_];
    ready_ = true;
  }
  ~TestClient() {
    if (ready_) xcb_ewmh_connection_wipe(&ewmh_);
    xcb_disconnect(xcb_);
  }
  bool ready() const { return ready_; }

  xcb_atom_t atom(const char* name) {
    auto reply = xcb_intern_atom_reply(
        xcb_, xcb_intern_atom(xcb_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    xcb_atom_t atom = reply ? reply->atom : XCB_NONE;
    std::free(reply);
    return atom;
  }

  // A 300×200 top-level window with WM_CLASS "instance\0class\0" and our process id.
  xcb_window_t window(const std::string& instance, const std::string& className,
                      const std::string& gtkApplicationId = "") {
    xcb_window_t window = xcb_generate_id(xcb_);
    uint32_t values[] = {screen_->white_pixel,
                         XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE |
                             XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE};
    xcb_create_window(xcb_, XCB_COPY_FROM_PARENT, window, screen_->root, 0, 0, 300, 200, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    std::string wmClass = instance + '\0' + className + '\0';
    xcb_change_property(xcb_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        static_cast<uint32_t>(wmClass.size()), wmClass.data());
    if (!gtkApplicationId.empty()) {
      xcb_change_property(xcb_, XCB_PROP_MODE_REPLACE, window, atom("_GTK_APPLICATION_ID"),
                          ewmh_.UTF8_STRING, 8, static_cast<uint32_t>(gtkApplicationId.size()),
                          gtkApplicationId.data());
    }
    xcb_ewmh_set_wm_pid(&ewmh_, window, static_cast<uint32_t>(getpid()));
    xcb_map_window(xcb_, window);
    xcb_flush(xcb_);
    windows_.push_back(window);
    return window;
  }

  // Destroys the windows made so far. The connection stays, so their identifiers are never
  // handed out again while the window manager may still remember them.
  void destroyWindows() {
    for (xcb_window_t window : windows_) xcb_destroy_window(xcb_, window);
    windows_.clear();
    xcb_flush(xcb_);
  }

  std::vector<xcb_window_t> clients() {
    std::vector<xcb_window_t> out;
    xcb_ewmh_get_windows_reply_t list{};
    if (xcb_ewmh_get_client_list_reply(&ewmh_, xcb_ewmh_get_client_list(&ewmh_, screenNumber_),
                                       &list, nullptr)) {
      out.assign(list.windows, list.windows + list.windows_len);
      xcb_ewmh_get_windows_reply_wipe(&list);
    }
    return out;
  }

  xcb_window_t active() {
    xcb_window_t window = XCB_NONE;
    xcb_ewmh_get_active_window_reply(&ewmh_, xcb_ewmh_get_active_window(&ewmh_, screenNumber_),
                                     &window, nullptr);
    return window;
  }

  // Waits (bounded) until the window manager lists the window.
  bool managed(xcb_window_t window) {
    return waitFor([&] {
      auto list = clients();
      return std::find(list.begin(), list.end(), window) != list.end();
    });
  }

  bool activate(xcb_window_t window) {
    xcb_ewmh_request_change_active_window(&ewmh_, screenNumber_, window,
                                          XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER, XCB_CURRENT_TIME,
                                          XCB_NONE);
    xcb_flush(xcb_);
    return waitFor([&] { return active() == window; });
  }

  void pointerInto(xcb_window_t window) {
    xcb_warp_pointer(xcb_, XCB_NONE, window, 0, 0, 0, 0, 150, 100);
    xcb_free(xcb_get_input_focus_reply(xcb_, xcb_get_input_focus(xcb_), nullptr));
  }

  // Input events for `window` until `count` arrived or time is up.
  std::vector<Seen> input(xcb_window_t window, size_t count) {
    std::vector<Seen> out;
    auto until = Clock::now() + kPatience;
    while (out.size() < count && Clock::now() < until) {
      xcb_generic_event_t* event = xcb_poll_for_event(xcb_);
      if (!event) {
        pollfd fd{xcb_get_file_descriptor(xcb_), POLLIN, 0};
        poll(&fd, 1, 100);
        continue;
      }
      uint8_t type = event->response_type & 0x7F;
      if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE || type == XCB_BUTTON_PRESS ||
          type == XCB_BUTTON_RELEASE) {
        // Key and button events share their layout.
        auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
        if (key->event == window) out.push_back({type, key->detail, key->state});
      }
      std::free(event);
    }
    return out;
  }

  template <typename Condition>
  static bool waitFor(Condition condition) {
    auto until = Clock::now() + kPatience;
    while (Clock::now() < until) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
  }

 private:
  static void xcb_free(void* reply) { std::free(reply); }

  xcb_connection_t* xcb_ = nullptr;
  std::vector<xcb_window_t> windows_;
  xcb_ewmh_connection_t ewmh_{};
  xcb_screen_t* screen_ = nullptr;
  int screenNumber_ = 0;
  bool ready_ = false;
};

class X11DesktopTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("QUORELL_X11_TEST")) {
      GTEST_SKIP() << "needs Xvfb and a window manager: run tests/integration/xtest_input.sh";
    }
    // One client for every test: see destroyWindows.
    static TestClient shared;
    client_ = &shared;
    ASSERT_TRUE(client_->ready()) << "no display at DISPLAY";
  }
  void TearDown() override {
    if (client_) client_->destroyWindows();
  }

  TestClient& client() { return *client_; }

 private:
  TestClient* client_ = nullptr;
};

// X key codes (Linux input code + 8) and modifier masks of the standard keyboard map.
constexpr uint8_t kXShift = 50, kXControl = 37, kXAlt = 64, kXSuper = 133;
constexpr uint8_t kXD = 40, kXB = 56, kXReturn = 36, kXEscape = 9, kXTab = 23;
constexpr uint16_t kShiftMask = XCB_MOD_MASK_SHIFT, kControlMask = XCB_MOD_MASK_CONTROL,
                   kAltMask = XCB_MOD_MASK_1, kSuperMask = XCB_MOD_MASK_4;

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
    return TestClient::waitFor([&] {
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
  EXPECT_TRUE(TestClient::waitFor([&] { return client().active() == b; }));
  EXPECT_TRUE(heardOf(appB));
  EXPECT_EQ(workspace.frontmostApplication(), appB);

  ASSERT_TRUE(client().activate(c));
  EXPECT_TRUE(heardOf(appC));
  EXPECT_EQ(workspace.applicationLocation("org.quorell.TestA"),
            (applications / "org.quorell.TestA.desktop").string());
}

}  // namespace
}  // namespace quorell
