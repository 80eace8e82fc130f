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
  Backend(fake::RecordingPoster& record, bool& alive, int* prompts = nullptr)
      : record_(record), alive_(alive), prompts_(prompts) {}
  bool isTrusted(bool prompt) override {
    if (prompt && prompts_) ++*prompts_;
    return alive_;
  }
  void postKey(uint16_t keyCode, bool down, uint64_t flags) override {
    record_.postKey(keyCode, down, flags);
  }
  void postFlagsChanged(uint16_t keyCode, uint64_t flags) override {
    record_.postFlagsChanged(keyCode, flags);
  }
  void postScroll(int32_t pixels) override { record_.postScroll(pixels); }
  void postScrollEnd() override { record_.postScrollEnd(); }

 private:
  fake::RecordingPoster& record_;
  bool& alive_;
  int* prompts_;
};

using Route = SystemKeyEventPoster::Backend;

TEST(SystemKeyEventPoster, UsesTheFirstBackendThatOpensAndLooksAgainWhenItIsLost) {
  ManualClock clock;
  fake::RecordingPoster first(clock);
  fake::RecordingPoster second(clock);
  bool firstAvailable = false;
  bool firstAlive = true;
  bool secondAlive = true;
  int helps = 0;
  SystemKeyEventPoster poster({Route{InputRoute::wlroots,
                                     [&]() -> std::unique_ptr<KeyEventPoster> {
                                       if (!firstAvailable) return nullptr;
                                       return std::make_unique<Backend>(first, firstAlive);
                                     }},
                               Route{InputRoute::uinput,
                                     [&]() -> std::unique_ptr<KeyEventPoster> {
                                       return std::make_unique<Backend>(second, secondAlive);
                                     }}},
                              [&] { ++helps; });

  poster.postKey(36, true, 0);  // nothing chosen yet: dropped
  EXPECT_EQ(poster.route(), InputRoute::none);
  EXPECT_TRUE(poster.isTrusted(false));
  EXPECT_EQ(poster.route(), InputRoute::uinput);
  poster.postScroll(5);
  EXPECT_EQ(second.scrolls(), (std::vector<int32_t>{5}));

  // The chosen backend stays while it works, even when a preferred one becomes available.
  firstAvailable = true;
  EXPECT_TRUE(poster.isTrusted(true));
  poster.postFlagsChanged(63, ModifierFlags::kFn);
  EXPECT_EQ(second.events.size(), 2u);

  secondAlive = false;
  EXPECT_TRUE(poster.isTrusted(false));
  EXPECT_EQ(poster.route(), InputRoute::wlroots);
  poster.postKey(2, true, ModifierFlags::kCommand);
  ASSERT_EQ(first.events.size(), 1u);
  EXPECT_EQ(first.events[0].keyCode, 2);
  EXPECT_EQ(helps, 0);
  EXPECT_TRUE(second.events.size() == 2u);
}

TEST(SystemKeyEventPoster, ShowsHelpOnlyForAPromptingCheckWithoutBackend) {
  int helps = 0;
  SystemKeyEventPoster poster(
      {Route{InputRoute::uinput, []() -> std::unique_ptr<KeyEventPoster> { return nullptr; }}},
      [&] { ++helps; });
  EXPECT_FALSE(poster.isTrusted(false));
  EXPECT_EQ(helps, 0);
  EXPECT_FALSE(poster.isTrusted(true));
  EXPECT_EQ(helps, 1);
  EXPECT_EQ(poster.grantRoute(), InputRoute::uinput);
  poster.postKey(36, true, 0);
  poster.postScroll(44);
}

// The portal opens before the user has consented: it is kept (its session is waiting for the
// answer), a prompting check asks it instead of showing our own help, and once consent arrives
// it is used. A route that cannot ask the user is opened afresh on every check instead.
TEST(SystemKeyEventPoster, KeepsTheAskingRouteWhileTheUserDecides) {
  ManualClock clock;
  fake::RecordingPoster portalEvents(clock);
  bool consented = false;
  int portalOpens = 0;
  int portalPrompts = 0;
  int uinputOpens = 0;
  int helps = 0;
  SystemKeyEventPoster poster(
      {Route{InputRoute::portal,
             [&]() -> std::unique_ptr<KeyEventPoster> {
               ++portalOpens;
               return std::make_unique<Backend>(portalEvents, consented, &portalPrompts);
             }},
       Route{InputRoute::uinput,
             [&]() -> std::unique_ptr<KeyEventPoster> {
               ++uinputOpens;
               return nullptr;
             }}},
      [&] { ++helps; });

  EXPECT_FALSE(poster.isTrusted(false));
  EXPECT_EQ(poster.grantRoute(), InputRoute::portal);
  EXPECT_FALSE(poster.isTrusted(true));
  EXPECT_FALSE(poster.isTrusted(true));
  EXPECT_EQ(portalOpens, 1);
  EXPECT_EQ(portalPrompts, 2);
  EXPECT_EQ(uinputOpens, 3);
  EXPECT_EQ(helps, 0);
  poster.postKey(36, true, 0);
  EXPECT_TRUE(portalEvents.events.empty());

  consented = true;
  EXPECT_TRUE(poster.isTrusted(false));
  EXPECT_EQ(poster.route(), InputRoute::portal);
  poster.postScroll(-44);
  poster.postScrollEnd();
  EXPECT_EQ(portalEvents.scrolls(), (std::vector<int32_t>{-44}));
  ASSERT_EQ(portalEvents.events.size(), 2u);
  EXPECT_EQ(portalEvents.events[1].kind, fake::PostedEvent::Kind::scrollEnd);
  EXPECT_EQ(portalOpens, 1);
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
