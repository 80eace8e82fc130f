// Choosing a backend: the first that opens is used, a lost one is replaced, and help is shown
// only when asked for while none can be used.
#include "platform/input/system_key_event_poster.hpp"

#include <gtest/gtest.h>

#include "platform/desktop/x11_workspace.hpp"
#include "platform/doubles/manual_main_queue.hpp"
#include "support/fake_desktop.hpp"

namespace quorell {
namespace {

// A backend that forwards to a recording poster and can be "lost".
class Backend final : public KeyEventPoster {
 public:
  Backend(fake::RecordingPoster& record, bool& alive) : record_(record), alive_(alive) {}
  bool isTrusted(bool) override { return alive_; }
  void postKey(uint16_t keyCode, bool down, uint64_t flags) override {
    record_.postKey(keyCode, down, flags);
  }
  void postFlagsChanged(uint16_t keyCode, uint64_t flags) override {
    record_.postFlagsChanged(keyCode, flags);
  }
  void postScroll(int32_t pixels) override { record_.postScroll(pixels); }

 private:
  fake::RecordingPoster& record_;
  bool& alive_;
};

TEST(SystemKeyEventPoster, UsesTheFirstBackendThatOpensAndLooksAgainWhenItIsLost) {
  ManualClock clock;
  fake::RecordingPoster first(clock);
  fake::RecordingPoster second(clock);
  bool firstAvailable = false;
  bool firstAlive = true;
  bool secondAlive = true;
  int helps = 0;
  SystemKeyEventPoster poster({[&]() -> std::unique_ptr<KeyEventPoster> {
                                 if (!firstAvailable) return nullptr;
                                 return std::make_unique<Backend>(first, firstAlive);
                               },
                               [&]() -> std::unique_ptr<KeyEventPoster> {
                                 return std::make_unique<Backend>(second, secondAlive);
                               }},
                              [&] { ++helps; });

  poster.postKey(36, true, 0);  // nothing chosen yet: dropped
  EXPECT_TRUE(poster.isTrusted(false));
  poster.postScroll(5);
  EXPECT_EQ(second.scrolls(), (std::vector<int32_t>{5}));

  // The chosen backend stays while it works, even when a preferred one becomes available.
  firstAvailable = true;
  EXPECT_TRUE(poster.isTrusted(true));
  poster.postFlagsChanged(63, ModifierFlags::kFn);
  EXPECT_EQ(second.events.size(), 2u);

  secondAlive = false;
  EXPECT_TRUE(poster.isTrusted(false));
  poster.postKey(2, true, ModifierFlags::kCommand);
  ASSERT_EQ(first.events.size(), 1u);
  EXPECT_EQ(first.events[0].keyCode, 2);
  EXPECT_EQ(helps, 0);
  EXPECT_TRUE(second.events.size() == 2u);
}

TEST(SystemKeyEventPoster, ShowsHelpOnlyForAPromptingCheckWithoutBackend) {
  int helps = 0;
  SystemKeyEventPoster poster({[]() -> std::unique_ptr<KeyEventPoster> { return nullptr; }},
                              [&] { ++helps; });
  EXPECT_FALSE(poster.isTrusted(false));
  EXPECT_EQ(helps, 0);
  EXPECT_FALSE(poster.isTrusted(true));
  EXPECT_EQ(helps, 1);
  poster.postKey(36, true, 0);
  poster.postScroll(44);
}

TEST(X11Workspace, WithoutADisplayNothingIsInFrontButLaunchingStillWorks) {
  ManualClock clock;
  ManualMainQueue queue(clock);
  X11Workspace workspace(queue, DesktopEntries({}), std::string(":4987"));
  EXPECT_FALSE(workspace.hasDisplay());
  EXPECT_EQ(workspace.frontmostApplication(), std::nullopt);
  EXPECT_TRUE(workspace.runningApplications().empty());
  EXPECT_FALSE(workspace.activate({"org.example.A", "A", 1, true}));
  workspace.observeActivation([](const RunningApplication&) {});
  EXPECT_EQ(workspace.applicationLocation("org.example.A"), std::nullopt);
  EXPECT_FALSE(workspace.launchApplication("/nonexistent.desktop"));
  EXPECT_EQ(queue.waiting(), 0u);
}

}  // namespace
}  // namespace quorell
