// sway's IPC framing, command replies and events, the patterns our window rules match with, and
// the sway keeper against a pretend sway on a socket of its own (what it sends, that a refused
// or garbled answer is no keeper, and that it sets the rules again after sway reloads). The rules' effect on a real sway is tested by
// tests/integration/wayland_prompt_rules.sh.
#include "platform/wayland/sway_ipc.hpp"

#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <vector>

#include "platform/doubles/manual_descriptor_watcher.hpp"
#include "platform/wayland/sway_prompt_keeper.hpp"
#include "support/temp_directory.hpp"
#include "tests/platform/wayland/pretend_sway.hpp"

namespace quorell {
namespace sway_ipc_test {

std::string header(std::string_view magic, uint32_t length, uint32_t type) {
  std::string out(magic);
  out.append(reinterpret_cast<const char*>(&length), 4);
  out.append(reinterpret_cast<const char*>(&type), 4);
  return out;
}

TEST(SwayIpc, FramesAreDecodedAndBadOnesRefused) {
  using Status = SwayFrameDecoding::Status;
  const std::string reply = R"([{"success":true}])";
  const std::string whole = encodeSwayMessage(kSwayRunCommand, reply);
  ASSERT_EQ(whole, header("i3-ipc", reply.size(), 0) + reply);
  struct Case {
    const char* name;
    std::string bytes;
    Status status;
    size_t consumed;
  };
  const Case cases[] = {
      {"whole frame", whole, Status::complete, whole.size()},
      {"frame and the start of the next", whole + "i3-", Status::complete, whole.size()},
      {"empty payload", header("i3-ipc", 0, 7), Status::complete, kSwayIpcHeaderSize},
      {"nothing yet", "", Status::incomplete, 0},
      {"part of the magic", "i3-i", Status::incomplete, 0},
      {"header only", header("i3-ipc", reply.size(), 0), Status::incomplete, 0},
      {"payload cut short", whole.substr(0, whole.size() - 1), Status::incomplete, 0},
      {"wrong magic", header("i3-ipx", 2, 0) + "[]", Status::malformed, 0},
      {"wrong first byte", "X", Status::malformed, 0},
      {"longest payload, incomplete", header("i3-ipc", kSwayIpcLongestPayload, 0),
       Status::incomplete, 0},
      {"over-long payload", header("i3-ipc", kSwayIpcLongestPayload + 1, 0), Status::malformed,
       0},
      {"length near 4 GiB", header("i3-ipc", 0xFFFFFFFFu, 0), Status::malformed, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = decodeSwayFrame(c.bytes);
    EXPECT_EQ(decoded.status, c.status);
    EXPECT_EQ(decoded.consumed, c.consumed);
  }
  auto decoded = decodeSwayFrame(header("i3-ipc", 2, 0x80000003u) + "{}tail");
  ASSERT_EQ(decoded.status, Status::complete);
  EXPECT_EQ(decoded.frame.type, 0x80000003u);
  EXPECT_EQ(decoded.frame.payload, "{}");
}

TEST(SwayIpc, CommandRepliesAreReadStrictly) {
  auto ok = decodeSwayCommandReply(
      R"([{"success":true},{"success":false,"parse_error":true,"error":"Unknown command"}])");
  ASSERT_TRUE(ok);
  ASSERT_EQ(ok->size(), 2u);
  EXPECT_TRUE((*ok)[0].success);
  EXPECT_FALSE((*ok)[1].success);
  EXPECT_EQ((*ok)[1].error, "Unknown command");
  for (const char* bad : {"", "{\"success\":true}", "[{\"success\":\"true\"}]", "[{}]", "[1]",
                          "[{\"success\":true}", "null", "[{\"success\":1}]"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(decodeSwayCommandReply(bad));
  }
  auto empty = decodeSwayCommandReply("[]");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

// The pattern matches its text and nothing else, and leaves nothing in a criteria value that
// sway's command parser would read as its own (quotes, backslash-quote, brackets, separators).
TEST(SwayIpc, PatternLiteralsMatchExactlyTheirText) {
  const std::string texts[] = {"quorell", "Подключить «", "a.b*c", "x\"] kill; exec rm -rf ~",
                               "back\\", "(?i)", "$HOME [x] {1} |y| ^z", "tab\there"};
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    const std::string pattern = swayPatternLiteral(text);
    for (char forbidden : {'"', ']', '[', ';', ',', ' ', '\'', '$'}) {
      EXPECT_EQ(pattern.find(forbidden), std::string::npos) << pattern;
    }
    const std::regex exact("^" + pattern + "$");
    EXPECT_TRUE(std::regex_match(text, exact)) << pattern;
    for (const auto& other : texts) {
      if (other != text) {
        EXPECT_FALSE(std::regex_match(other, exact)) << other;
      }
    }
    EXPECT_FALSE(std::regex_match(text + "x", exact));
  }
  EXPECT_EQ(swayPatternLiteral("Подключить «"), "Подключить\\x20«");
}

TEST(SwayIpc, OnlyTheWorkspaceReloadEventIsAReload) {
  struct Case {
    const char* name;
    uint32_t type;
    std::string payload;
    bool reload;
  };
  const Case cases[] = {
      {"reload", kSwayWorkspaceEvent, R"({"change": "reload", "old": null, "current": null})",
       true},
      {"focus", kSwayWorkspaceEvent, R"({"change": "focus", "current": {"name": "reload"}})",
       false},
      {"a window event", kSwayWorkspaceEvent | 3, R"({"change": "reload"})", false},
      {"a command reply", kSwayRunCommand, R"({"change": "reload"})", false},
      {"change not a string", kSwayWorkspaceEvent, R"({"change": ["reload"]})", false},
      {"not an object", kSwayWorkspaceEvent, R"(["reload"])", false},
      {"not JSON", kSwayWorkspaceEvent, "reload", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isSwayReloadEvent(SwayFrame{c.type, c.payload}), c.reload);
  }
}

TEST(SwayIpc, EventsAreTakenWholeAndAnEndIsTold) {
  PretendSway sway("");
  auto ipc = SwayIpc::connect(sway.socketPath());
  ASSERT_TRUE(ipc);
  ASSERT_TRUE(ipc->subscribe(R"(["workspace"])"));
  EXPECT_EQ(sway.received(kSwaySubscribe, 1), std::vector<std::string>{R"(["workspace"])"});
  auto none = ipc->takeEvents();
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  sway.push(kSwayWorkspaceEvent, R"({"change": "focus"})");
  sway.push(kSwayWorkspaceEvent, R"({"change": "reload"})");
  std::vector<SwayFrame> events;
  // Both are on the socket once push is back, but may take two reads.
  for (int i = 0; i < 100 && events.size() < 2; ++i) {
    auto more = ipc->takeEvents();
    ASSERT_TRUE(more);
    events.insert(events.end(), more->begin(), more->end());
  }
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].payload, R"({"change": "focus"})");
  EXPECT_TRUE(isSwayReloadEvent(events[1]));
  sway.hangUp();
  EXPECT_FALSE(ipc->takeEvents());
}

TEST(SwayIpc, ARefusedSubscriptionIsTold) {
  PretendSway sway("", /*takesSubscriptions=*/false);
  auto ipc = SwayIpc::connect(sway.socketPath());
  ASSERT_TRUE(ipc);
  EXPECT_FALSE(ipc->subscribe(R"(["workspace"])"));
}

const PromptWindowMatch kPrompt{"quorell", "Подключить «"};
const std::string kTaken =
    encodeSwayMessage(kSwayRunCommand, R"([{"success":true},{"success":true}])");

TEST(SwayPromptKeeper, SendsBothRulesInOneRunCommand) {
  PretendSway sway(kTaken);
  ManualDescriptorWatcher watcher;
  auto keeper = SwayPromptKeeper::apply(sway.socketPath(), kPrompt, watcher);
  EXPECT_TRUE(keeper);
  auto sent = sway.received(kSwayRunCommand, 1);
  ASSERT_EQ(sent.size(), 1u);
  const std::string criteria = R"([app_id="^quorell$" title="^Подключить\x20«"])";
  EXPECT_EQ(sent[0], "no_focus " + criteria + "; for_window " + criteria +
                         " \"floating enable, sticky enable\"");
  EXPECT_EQ(sent[0], SwayPromptKeeper::rulesCommand(kPrompt));
}

TEST(SwayPromptKeeper, ARefusedOrGarbledAnswerIsNoKeeper) {
  struct Case {
    const char* name;
    std::string reply;
  };
  const Case cases[] = {
      {"a rule refused",
       encodeSwayMessage(kSwayRunCommand,
                         R"([{"success":true},{"success":false,"error":"Invalid criteria"}])")},
      {"one answer for two commands", encodeSwayMessage(kSwayRunCommand, R"([{"success":true}])")},
      {"not JSON", encodeSwayMessage(kSwayRunCommand, "ok")},
      {"another message type", encodeSwayMessage(1, R"([{"success":true},{"success":true}])")},
      {"wrong magic", header("i3-ipx", 2, 0) + "[]"},
      {"over-long", header("i3-ipc", kSwayIpcLongestPayload + 1, 0)},
      {"closed before a whole reply", header("i3-ipc", 40, 0) + "[{"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PretendSway sway(c.reply);
    ManualDescriptorWatcher watcher;
    EXPECT_FALSE(SwayPromptKeeper::apply(sway.socketPath(), kPrompt, watcher));
    EXPECT_EQ(watcher.watching(), 0u);
  }
  TempDirectory nobody;
  ManualDescriptorWatcher watcher;
  EXPECT_FALSE(SwayPromptKeeper::apply((nobody.path() / "absent.sock").string(), kPrompt, watcher));
}

// A reload of sway's configuration drops every rule set at run time: the keeper hears of it
// and sets them again, and only then.
TEST(SwayPromptKeeper, SetsTheRulesAgainAfterEachReloadOfSway) {
  PretendSway sway(kTaken);
  ManualDescriptorWatcher watcher;
  auto keeper = SwayPromptKeeper::apply(sway.socketPath(), kPrompt, watcher);
  ASSERT_TRUE(keeper);
  EXPECT_EQ(sway.received(kSwaySubscribe, 1), std::vector<std::string>{R"(["workspace"])"});
  ASSERT_EQ(sway.received(kSwayRunCommand, 1).size(), 1u);
  EXPECT_EQ(watcher.watching(), 1u);

  sway.push(kSwayWorkspaceEvent, R"({"change": "focus", "current": {"name": "2"}})");
  watcher.dispatch();
  sway.push(kSwayWorkspaceEvent, R"({"change": "reload", "old": null, "current": null})");
  watcher.dispatch();
  auto sent = sway.received(kSwayRunCommand, 2);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1], SwayPromptKeeper::rulesCommand(kPrompt));

  sway.push(kSwayWorkspaceEvent, R"({"change": "reload", "old": null, "current": null})");
  watcher.dispatch();
  EXPECT_EQ(sway.received(kSwayRunCommand, 3).size(), 3u);
}

// Once sway is gone nothing more can come: the keeper stops listening rather than be woken
// for ever by the closed socket.
TEST(SwayPromptKeeper, StopsListeningWhenSwayHangsUp) {
  PretendSway sway(kTaken);
  ManualDescriptorWatcher watcher;
  auto keeper = SwayPromptKeeper::apply(sway.socketPath(), kPrompt, watcher);
  ASSERT_TRUE(keeper);
  ASSERT_EQ(watcher.watching(), 1u);
  sway.hangUp();
  EXPECT_EQ(watcher.dispatch(), 1u);
  EXPECT_EQ(watcher.watching(), 0u);
}

// A sway that will not send its events still gets the rules; the keeper then only cannot
// follow reloads.
TEST(SwayPromptKeeper, ARefusedSubscriptionStillSetsTheRules) {
  PretendSway sway(kTaken, /*takesSubscriptions=*/false);
  ManualDescriptorWatcher watcher;
  auto keeper = SwayPromptKeeper::apply(sway.socketPath(), kPrompt, watcher);
  EXPECT_TRUE(keeper);
  EXPECT_EQ(sway.received(kSwayRunCommand, 1).size(), 1u);
  EXPECT_EQ(watcher.watching(), 0u);
}

}  // namespace sway_ipc_test
}  // namespace quorell
