// The wlroots poster against a real compositor: tests/integration/wayland_input.sh runs a private
// sway with wev focused, wev printing what its window receives into $QUORELL_WEV_LOG; the
// tests post and then read back the exact keyboard and pointer events.
#include "platform/wayland/wlroots_key_event_poster.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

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

// The posted events the test looks at, as one object of `interface` received them (wev may
// hold two keyboards of one seat, each hearing everything).
std::vector<std::string> inputEvents(const std::vector<WevEvent>& events,
                                     const std::string& interface) {
  static const std::regex posted(R"(^(key|modifiers|axis|axis_source|axis_stop|frame)\b)");
  std::vector<std::string> out;
  int object = -1;
  for (const auto& event : events) {
    if (event.interface != interface || !std::regex_search(event.text, posted)) continue;
    if (object < 0 && event.text != "frame") object = event.object;
    if (event.object == object) out.push_back(event.text);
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

  // The events of `interface` since the test began, once at least `count` have arrived; a few
  // more beyond `count` would show up as a mismatch.
  std::vector<std::string> received(const std::string& interface, size_t count) {
    std::vector<std::string> events;
    waitFor([&](const std::string& log) {
      events = inputEvents(parseWev(log), interface);
      return events.size() >= count;
    }, offset_);
    // A moment for anything unexpected to follow.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return inputEvents(parseWev(readLog(offset_)), interface);
  }

  static std::string* logPath_;
  static WlrootsKeyEventPoster* poster_;
  size_t offset_ = 0;
};

std::string* WlrootsInput::logPath_ = nullptr;
WlrootsKeyEventPoster* WlrootsInput::poster_ = nullptr;

struct KeyCase {
  const char* name;
  uint16_t keyCode;
  uint64_t flags;
  std::vector<std::string> expected;
};

// wev shows xkb key codes: the evdev code plus 8 (D is 40, Return 36, left Ctrl 37, left Shift
// 50, left Alt 64, left Super 133). Modifier masks: Shift 1, Control 4, Mod1 (Alt) 8, Mod4
// (Super) 0x40.
const KeyCase kKeyCases[] = {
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
  for (const auto& c : kKeyCases) {
    SCOPED_TRACE(c.name);
    offset_ = readLog(0).size();
    poster_->postKey(c.keyCode, true, c.flags);
    poster_->postKey(c.keyCode, false, c.flags);
    EXPECT_EQ(received("wl_keyboard", c.expected.size()), c.expected);
  }
}

TEST_F(WlrootsInput, HeldShortcutKeepsItsModifierDownUntilTheKeyIsReleased) {
  poster_->postKey(2, true, ModifierFlags::kControl);
  EXPECT_EQ(received("wl_keyboard", 3),
            (std::vector<std::string>{"key 37 pressed", "modifiers 00000004", "key 40 pressed"}));
  offset_ = readLog(0).size();
  poster_->postKey(2, false, ModifierFlags::kControl);
  EXPECT_EQ(received("wl_keyboard", 3),
            (std::vector<std::string>{"key 40 released", "key 37 released", "modifiers 00000000"}));
}

TEST_F(WlrootsInput, FnAloneIsAKeyWithoutModifierState) {
  poster_->postFlagsChanged(63, ModifierFlags::kFn);
  poster_->postFlagsChanged(63, 0);
  EXPECT_EQ(received("wl_keyboard", 2),
            (std::vector<std::string>{"key 472 pressed", "key 472 released"}));
}

TEST_F(WlrootsInput, ScrollsSmoothlyInPixelsWithUpAsNegativeAndEndsWithAxisStop) {
  // An end with no scroll before it sends nothing.
  poster_->postScrollEnd();
  poster_->postScroll(30);
  poster_->postScroll(-12);
  poster_->postScrollEnd();
  EXPECT_EQ(received("wl_pointer", 9),
            (std::vector<std::string>{"axis_source finger", "axis vertical -30", "frame",
                                      "axis_source finger", "axis vertical 12", "frame",
                                      "axis_source finger", "axis_stop vertical", "frame"}));
  EXPECT_TRUE(poster_->isTrusted(false));
}

TEST(WlrootsPosterOpen, NoCompositorMeansNoPoster) {
  EXPECT_EQ(WlrootsKeyEventPoster::open("/nonexistent/quorell-wayland-0"), nullptr);
  EXPECT_EQ(WlrootsKeyEventPoster::open("quorell-no-such-display"), nullptr);
}

}  // namespace
}  // namespace quorell
