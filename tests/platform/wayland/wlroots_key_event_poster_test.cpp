// The wlroots poster against a real compositor: tests/integration/wayland_input.sh runs a private
// sway with wev focused, wev printing what its window receives into $QUORELL_WEV_LOG; the
// tests post and then read back the exact keyboard and pointer events. A fake compositor checks
// what needs no real one: which globals are required, the keymap's file, a connection lost.
#include "platform/wayland/wlroots_key_event_poster.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <wayland-client-protocol.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/platform/wayland/fake_wayland_compositor.hpp"

namespace quorell {
namespace {

// One event wev printed: the object it came to, its interface, and the event written the same
// way for every object ("key 40 pressed", "modifiers 00000004", "axis vertical -30").
struct WevEvent {
  int object = 0;
  std::string interface;
  std::string text;
};

// wev's event lines ("[15:     wl_keyboard] key: ...") and the indented lines that follow
// some of them ("depressed: 00000004: Control").
std::vector<WevEvent> parseWev(const std::string& log) {
  static const std::regex head(R"(^\[(\d+):\s*(\w+)\] (\w+): ?(.*)$)");
  static const std::regex frame(R"(^\[(\d+):\s*(\w+)\] frame$)");
  static const std::regex key(R"(key: (\d+); state: \d+ \((\w+)\))");
  static const std::regex axis(R"(axis: \d+ \((\w+)\)(?:, value: (-?[\d.]+))?)");
  static const std::regex source(R"(^\d+ \((\w+)\))");
  static const std::regex depressed(R"(^\s+depressed: ([0-9a-f]+))");
  std::vector<WevEvent> events;
  std::istringstream lines(log);
  std::string line;
  std::smatch m;
  while (std::getline(lines, line)) {
    if (std::regex_match(line, m, frame)) {
      events.push_back({std::stoi(m[1]), m[2], "frame"});
      continue;
    }
    if (std::regex_search(line, m, depressed) && !events.empty() &&
        events.back().text == "modifiers") {
      events.back().text += " " + m[1].str();
      continue;
    }
    if (!std::regex_match(line, m, head)) continue;
    WevEvent event{std::stoi(m[1]), m[2], m[3]};
    std::string rest = m[4];
    std::smatch detail;
    if (event.text == "key" && std::regex_search(rest, detail, key)) {
      event.text += " " + detail[1].str() + " " + detail[2].str();
    } else if ((event.text == "axis" || event.text == "axis_stop") &&
               std::regex_search(rest, detail, axis)) {
      event.text += " " + detail[1].str();
      if (detail[2].matched) event.text += " " + std::to_string(std::lround(std::stod(detail[2])));
    } else if (event.text == "axis_source" && std::regex_search(rest, detail, source)) {
      event.text += " " + detail[1].str();
    }
    events.push_back(std::move(event));
  }
  return events;
}

// The object of `interface` that first received the focus: wev may hold two keyboards of one
// seat, each hearing everything, and their lines interleave, so one of them is followed.
int focusedObject(const std::vector<WevEvent>& events, const std::string& interface) {
  for (const auto& event : events) {
    if (event.interface == interface && event.text == "enter") return event.object;
  }
  return -1;
}

// The posted events `object` received.
std::vector<std::string> inputEvents(const std::vector<WevEvent>& events, int object) {
  static const std::regex posted(R"(^(key|modifiers|axis|axis_source|axis_stop|frame)\b)");
  std::vector<std::string> out;
  for (const auto& event : events) {
    if (event.object == object && std::regex_search(event.text, posted)) out.push_back(event.text);
  }
  return out;
}

class WlrootsInput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* gate = std::getenv("QUORELL_WAYLAND_TEST");
    const char* log = std::getenv("QUORELL_WEV_LOG");
    if (!gate || std::string(gate) != "1" || !log) return;
    logPath_ = new std::string(log);
    poster_ = WlrootsKeyEventPoster::open().release();
  }
  static void TearDownTestSuite() {
    delete poster_;
    poster_ = nullptr;
    delete logPath_;
    logPath_ = nullptr;
    keyboard_ = -1;
    pointer_ = -1;
  }

  void SetUp() override {
    if (!logPath_) {
      GTEST_SKIP() << "needs a private sway and wev: run tests/integration/wayland_input.sh";
    }
    ASSERT_NE(poster_, nullptr) << "no virtual keyboard and pointer on $WAYLAND_DISPLAY";
    // wev takes the new devices' keyboard and pointer only after the seat announces them.
    ASSERT_TRUE(waitFor([](const std::string& log) {
      return log.find("wl_keyboard] enter:") != std::string::npos &&
             log.find("wl_pointer] enter:") != std::string::npos;
    }, 0)) << readLog(0);
    if (keyboard_ < 0) {
      auto events = parseWev(readLog(0));
      keyboard_ = focusedObject(events, "wl_keyboard");
      pointer_ = focusedObject(events, "wl_pointer");
      // What the compositor sends along with the focus (the modifier state, a pointer frame)
      // may still be on its way; once a key and a scroll posted now have arrived, it is not.
      poster_->postFlagsChanged(63, ModifierFlags::kFn);
      poster_->postFlagsChanged(63, 0);
      poster_->postScroll(1);
      poster_->postScrollEnd();
      ASSERT_TRUE(waitFor([](const std::string& log) {
        auto events = parseWev(log);
        auto keys = inputEvents(events, keyboard_);
        auto axes = inputEvents(events, pointer_);
        return std::find(keys.begin(), keys.end(), "key 472 released") != keys.end() &&
               std::find(axes.begin(), axes.end(), "axis_stop vertical") != axes.end();
      }, 0)) << readLog(0);
    }
    offset_ = readLog(0).size();
  }

  static std::string readLog(size_t from) {
    std::ifstream in(*logPath_);
    std::stringstream all;
    all << in.rdbuf();
    std::string text = all.str();
    return from < text.size() ? text.substr(from) : std::string();
  }

  // Polls the log (from `from`) until `done` holds; at most ten seconds, for a loaded machine.
  template <typename Done>
  static bool waitFor(Done done, size_t from) {
    for (int i = 0; i < 200; ++i) {
      if (done(readLog(from))) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // The events `object` received since the test began, once at least `count` have arrived; a
  // few more beyond `count` would show up as a mismatch. (The log is read from a point where
  // the other object's lines may still be coming in, which following one object ignores.)
  std::vector<std::string> received(int object, size_t count) {
    waitFor([&](const std::string& log) {
      return inputEvents(parseWev(log), object).size() >= count;
    }, offset_);
    // A moment for anything unexpected to follow.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return inputEvents(parseWev(readLog(offset_)), object);
  }

  static std::string* logPath_;
  static WlrootsKeyEventPoster* poster_;
  static int keyboard_;
  static int pointer_;
  size_t offset_ = 0;
};

std::string* WlrootsInput::logPath_ = nullptr;
WlrootsKeyEventPoster* WlrootsInput::poster_ = nullptr;
int WlrootsInput::keyboard_ = -1;
int WlrootsInput::pointer_ = -1;

struct WlrootsKeyCase {
  const char* name;
  uint16_t keyCode;
  uint64_t flags;
  std::vector<std::string> expected;
};

// wev shows xkb key codes: the evdev code plus 8 (D is 40, Return 36, left Ctrl 37, left Shift
// 50, left Alt 64, left Super 133). Modifier masks: Shift 1, Control 4, Mod1 (Alt) 8, Mod4
// (Super) 0x40.
const WlrootsKeyCase kWlrootsKeyCases[] = {
    {"D", 2, 0, {"key 40 pressed", "key 40 released"}},
    {"Return", 36, 0, {"key 36 pressed", "key 36 released"}},
    {"ControlD", 2, ModifierFlags::kControl,
     {"key 37 pressed", "modifiers 00000004", "key 40 pressed", "key 40 released",
      "key 37 released", "modifiers 00000000"}},
    {"OptionReturn", 36, ModifierFlags::kOption,
     {"key 64 pressed", "modifiers 00000008", "key 36 pressed", "key 36 released",
      "key 64 released", "modifiers 00000000"}},
    {"ShiftCommandD", 2, ModifierFlags::kShift | ModifierFlags::kCommand,
     {"key 50 pressed", "modifiers 00000001", "key 133 pressed", "modifiers 00000041",
      "key 40 pressed", "key 40 released", "key 133 released", "modifiers 00000001",
      "key 50 released", "modifiers 00000000"}},
};

TEST_F(WlrootsInput, KeysReachTheFocusedWindowWithTheirModifiersHeld) {
  for (const auto& c : kWlrootsKeyCases) {
    SCOPED_TRACE(c.name);
    offset_ = readLog(0).size();
    poster_->postKey(c.keyCode, true, c.flags);
    poster_->postKey(c.keyCode, false, c.flags);
    EXPECT_EQ(received(keyboard_, c.expected.size()), c.expected);
  }
}

TEST_F(WlrootsInput, HeldShortcutKeepsItsModifierDownUntilTheKeyIsReleased) {
  poster_->postKey(2, true, ModifierFlags::kControl);
  EXPECT_EQ(received(keyboard_, 3),
            (std::vector<std::string>{"key 37 pressed", "modifiers 00000004", "key 40 pressed"}));
  offset_ = readLog(0).size();
  poster_->postKey(2, false, ModifierFlags::kControl);
  EXPECT_EQ(received(keyboard_, 3),
            (std::vector<std::string>{"key 40 released", "key 37 released", "modifiers 00000000"}));
}

TEST_F(WlrootsInput, FnAloneIsAKeyWithoutModifierState) {
  poster_->postFlagsChanged(63, ModifierFlags::kFn);
  poster_->postFlagsChanged(63, 0);
  EXPECT_EQ(received(keyboard_, 2),
            (std::vector<std::string>{"key 472 pressed", "key 472 released"}));
}

TEST_F(WlrootsInput, ScrollsSmoothlyInPixelsWithUpAsNegativeAndEndsWithAxisStop) {
  // An end with no scroll before it sends nothing.
  poster_->postScrollEnd();
  poster_->postScroll(30);
  poster_->postScroll(-12);
  poster_->postScrollEnd();
  EXPECT_EQ(received(pointer_, 9),
            (std::vector<std::string>{"axis_source finger", "axis vertical -30", "frame",
                                      "axis_source finger", "axis vertical 12", "frame",
                                      "axis_source finger", "axis_stop vertical", "frame"}));
  EXPECT_TRUE(poster_->isTrusted(false));
}

TEST(WlrootsPosterOpen, NoCompositorMeansNoPoster) {
  EXPECT_EQ(WlrootsKeyEventPoster::open("/nonexistent/quorell-wayland-0"), nullptr);
  EXPECT_EQ(WlrootsKeyEventPoster::open("quorell-no-such-display"), nullptr);
}

const FakeWaylandCompositor::Global kFakeSeat{"wl_seat", 7};
const FakeWaylandCompositor::Global kFakeKeyboardManager{"zwp_virtual_keyboard_manager_v1", 1};
const FakeWaylandCompositor::Global kFakePointerManager{"zwlr_virtual_pointer_manager_v1", 2};

TEST(WlrootsPosterOpen, NeedsTheSeatAndBothManagers) {
  struct Case {
    const char* name;
    std::vector<FakeWaylandCompositor::Global> globals;
    bool opens;
  };
  const Case cases[] = {
      {"all three", {kFakeSeat, kFakeKeyboardManager, kFakePointerManager}, true},
      {"no seat", {kFakeKeyboardManager, kFakePointerManager}, false},
      {"no virtual keyboard", {kFakeSeat, kFakePointerManager}, false},
      {"no virtual pointer", {kFakeSeat, kFakeKeyboardManager}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWaylandCompositor compositor(c.globals);
    auto poster = WlrootsKeyEventPoster::open(compositor.path());
    EXPECT_EQ(poster != nullptr, c.opens);
    if (poster) {
      EXPECT_EQ(poster->route(), InputRoute::wlroots);
    }
  }
}

TEST(WlrootsPosterOpen, PassesAUsKeymapInASealedFile) {
  FakeWaylandCompositor compositor({kFakeSeat, kFakeKeyboardManager, kFakePointerManager});
  auto poster = WlrootsKeyEventPoster::open(compositor.path());
  ASSERT_NE(poster, nullptr);
  auto keymaps = compositor.requests("zwp_virtual_keyboard_v1");
  ASSERT_FALSE(keymaps.empty());
  const auto& keymap = keymaps.front();
  ASSERT_EQ(keymap.opcode, 0);  // keymap: format, size (the descriptor travels beside them)
  ASSERT_GE(keymap.fd, 0);
  EXPECT_EQ(keymap.args.at(0), static_cast<uint32_t>(WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1));
  int seals = ::fcntl(keymap.fd, F_GET_SEALS);
  EXPECT_EQ(seals & (F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW),
            F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW);
  struct stat file {};
  ASSERT_EQ(::fstat(keymap.fd, &file), 0);
  uint32_t size = keymap.args.at(1);
  ASSERT_EQ(static_cast<uint32_t>(file.st_size), size);
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, keymap.fd, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  std::string text(static_cast<const char*>(mapped), size);
  ::munmap(mapped, size);
  // The compositor parses up to the terminating NUL.
  ASSERT_EQ(text.back(), '\0');
  // Compiled the way a compositor does, the keys mean what the key table says: Q on a US
  // keyboard (an AZERTY layout would give A).
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  xkb_keymap* compiled = xkb_keymap_new_from_string(context, text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                                    XKB_KEYMAP_COMPILE_NO_FLAGS);
  ASSERT_NE(compiled, nullptr);
  xkb_state* state = xkb_state_new(compiled);
  EXPECT_EQ(xkb_state_key_get_one_sym(state, KEY_Q + 8), static_cast<xkb_keysym_t>(XKB_KEY_q));
  EXPECT_EQ(xkb_state_key_get_one_sym(state, KEY_SEMICOLON + 8),
            static_cast<xkb_keysym_t>(XKB_KEY_semicolon));
  xkb_state_unref(state);
  xkb_keymap_unref(compiled);
  xkb_context_unref(context);
}

TEST(WlrootsPosterOpen, KeysAreStampedWithMonotonicMilliseconds) {
  FakeWaylandCompositor compositor({kFakeSeat, kFakeKeyboardManager, kFakePointerManager});
  auto poster = WlrootsKeyEventPoster::open(compositor.path());
  ASSERT_NE(poster, nullptr);
  auto milliseconds = [] {
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
  };
  uint32_t before = milliseconds();
  poster->postKey(2, true, 0);
  uint32_t after = milliseconds();
  std::vector<FakeWaylandCompositor::Request> keys;
  for (int i = 0; i < 200 && keys.empty(); ++i) {
    for (const auto& request : compositor.requests("zwp_virtual_keyboard_v1")) {
      if (request.opcode == 1) keys.push_back(request);
    }
    if (keys.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(keys.size(), 1u);
  // key: time, key, state
  EXPECT_GE(keys[0].args.at(0), before);
  EXPECT_LE(keys[0].args.at(0), after);
  EXPECT_EQ(keys[0].args.at(1), static_cast<uint32_t>(KEY_D));
  EXPECT_EQ(keys[0].args.at(2), static_cast<uint32_t>(WL_KEYBOARD_KEY_STATE_PRESSED));
}

TEST(WlrootsPosterOpen, LostConnectionMakesThePosterUntrusted) {
  struct Case {
    const char* name;
    void (*loseIt)(FakeWaylandCompositor&);
  };
  const Case cases[] = {
      {"hang-up", [](FakeWaylandCompositor& compositor) { compositor.hangUp(); }},
      {"protocol error", [](FakeWaylandCompositor& compositor) { compositor.raiseError(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWaylandCompositor compositor({kFakeSeat, kFakeKeyboardManager, kFakePointerManager});
    auto poster = WlrootsKeyEventPoster::open(compositor.path());
    ASSERT_NE(poster, nullptr);
    ASSERT_TRUE(poster->isTrusted(false));
    c.loseIt(compositor);
    // The error arrives asynchronously: the poster must notice it within a bounded wait.
    bool trusted = true;
    for (int i = 0; i < 200 && trusted; ++i) {
      trusted = poster->isTrusted(false);
      if (trusted) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(trusted);
    // Posting into the dead connection is harmless.
    poster->postKey(2, true, ModifierFlags::kControl);
    poster->postScroll(10);
    poster->postScrollEnd();
    EXPECT_FALSE(poster->isTrusted(false));
  }
}

}  // namespace
}  // namespace quorell
