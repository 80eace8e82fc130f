// Which sessions get a prompt keeper: sway's rules are asked for only on a wlroots session with
// sway's socket named, and nothing is asked of anyone on X11, GNOME or other compositors.
#include <gtest/gtest.h>

#include "app/session_desktop.hpp"
#include "platform/doubles/manual_clock.hpp"
#include "platform/doubles/manual_descriptor_watcher.hpp"
#include "platform/doubles/manual_main_queue.hpp"
#include "platform/doubles/memory_user_defaults.hpp"
#include "support/temp_directory.hpp"
#include "tests/platform/wayland/pretend_sway.hpp"

namespace quorell {
namespace {

const PromptWindowMatch kPromptMatch{"quorell", "Подключить «"};
const std::string kBothTaken = R"([{"success":true},{"success":true}])";

class SessionPromptKeeperTest : public ::testing::Test {
 protected:
  std::unique_ptr<PromptKeeper> make(SessionKind kind, DesktopFamily family) {
    DesktopSession session;
    session.kind = kind;
    session.family = family;
    return makeSessionPromptKeeper(session, {queue, watcher, defaults}, kPromptMatch);
  }

  ManualClock clock;
  ManualMainQueue queue{clock};
  ManualDescriptorWatcher watcher;
  MemoryUserDefaults defaults;
};

TEST_F(SessionPromptKeeperTest, SwayIsAskedOnAWaylandWlrootsSessionWithItsSocket) {
  PretendSway sway(encodeSwayMessage(kSwayRunCommand, kBothTaken));
  ScopedEnv socket("SWAYSOCK", sway.socketPath());
  const auto keeper = make(SessionKind::wayland, DesktopFamily::wlroots);
  EXPECT_TRUE(keeper);
  const auto commands = sway.received(kSwayRunCommand, 1);
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].rfind("no_focus [app_id=\"^quorell$\"", 0), 0u) << commands[0];
  // Subscribed to hear of reloads, which drop the rules.
  EXPECT_EQ(sway.received(kSwaySubscribe, 1).size(), 1u);
}

TEST_F(SessionPromptKeeperTest, OtherSessionsGetNoKeeperAndAskNobody) {
  struct Case {
    const char* name;
    SessionKind kind;
    DesktopFamily family;
  };
  const Case cases[] = {
      {"X11: the window's own hints", SessionKind::x11, DesktopFamily::wlroots},
      {"GNOME on Wayland", SessionKind::wayland, DesktopFamily::gnome},
      {"another Wayland compositor", SessionKind::wayland, DesktopFamily::other},
      {"no graphical session", SessionKind::none, DesktopFamily::wlroots},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PretendSway sway(encodeSwayMessage(kSwayRunCommand, kBothTaken));
    ScopedEnv socket("SWAYSOCK", sway.socketPath());
    EXPECT_FALSE(make(c.kind, c.family));
    // Once our own command has been answered, anything the factory had sent would be there too.
    auto probe = SwayIpc::connect(sway.socketPath());
    ASSERT_TRUE(probe);
    EXPECT_TRUE(probe->runCommand("probe"));
    EXPECT_EQ(sway.received(kSwayRunCommand, 1), std::vector<std::string>{"probe"});
    EXPECT_TRUE(sway.received(kSwaySubscribe, 0).empty());
  }
  ScopedEnv noSocket("SWAYSOCK", std::nullopt);
  EXPECT_FALSE(make(SessionKind::wayland, DesktopFamily::wlroots)) << "a wlroots compositor but sway";
}

}  // namespace
}  // namespace quorell
