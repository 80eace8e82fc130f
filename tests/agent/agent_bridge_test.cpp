// The agent bridge's rules in virtual time: ids, lifetimes, answers, and what the device sees.
#include "agent/agent_bridge.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "agent/agent_hook.hpp"
#include "device/device_frames.hpp"
#include "platform/doubles/manual_main_queue.hpp"
#include "support/paired_computer.hpp"
#include "transport/http_request.hpp"

namespace quorell {
namespace {

using Json = nlohmann::json;
using Kind = AgentEvent::Kind;

// One waiting hook command: what it was answered, and how often.
struct Hook {
  std::vector<Bytes> bodies;
  bool answered() const { return !bodies.empty(); }
};

class AgentBridgeTest : public ::testing::Test {
 protected:
  AgentBridgeTest() {
    bridge.deviceIsNear = [this] { return near; };
    bridge.onEvents = [this](const std::vector<AgentEvent>& events) {
      published.push_back(events);
    };
  }

  // Sends a hook request now; the returned record fills when the bridge answers.
  std::shared_ptr<Hook> send(const Json& request) {
    auto hook = std::make_shared<Hook>();
    bridge.handleHook(toBytes(request.dump()), clock.now(), [this, hook](Bytes body) {
      hook->bodies.push_back(body);
      order.push_back(hook.get());
    });
    return hook;
  }
  std::shared_ptr<Hook> permission(const std::string& command = "make") {
    return send({{"hook_event_name", "PermissionRequest"},
                 {"tool_name", "Bash"},
                 {"tool_input", {{"command", command}}}});
  }
  std::shared_ptr<Hook> stop(const std::string& message = "Готово") {
    return send({{"hook_event_name", "Stop"}, {"last_assistant_message", message}});
  }
  static Json questionInput() {
    return {{"questions",
             Json::array({{{"question", "Какой язык?"},
                           {"header", "Язык"},
                           {"options", Json::array({{{"label", "C++"}}, {{"label", "Rust"}}})}}})}};
  }
  std::shared_ptr<Hook> question(const Json& input = questionInput()) {
    return send({{"hook_event_name", "PermissionRequest"},
                 {"tool_name", "AskUserQuestion"},
                 {"tool_input", input}});
  }
  void reply(uint8_t id, bool allow,
             std::optional<std::vector<std::vector<int64_t>>> choices = {}) {
    bridge.handleReply(AgentReply{id, allow, std::move(choices)}, clock.now());
  }
  std::vector<AgentEvent> last() const {
    return published.empty() ? std::vector<AgentEvent>{} : published.back();
  }
  static std::vector<uint8_t> ids(const std::vector<AgentEvent>& events) {
    std::vector<uint8_t> out;
    for (const auto& e : events) out.push_back(e.id);
    return out;
  }

  ManualClock clock;
  ManualMainQueue queue{clock};
  AgentBridge bridge{queue, clock};
  bool near = true;
  std::vector<std::vector<AgentEvent>> published;
  std::vector<Hook*> order;  // hooks in the order they were answered
};

const AgentEvent kClosed1{1, Kind::closed, "", ""};

class PermissionAnswer : public AgentBridgeTest, public ::testing::WithParamInterface<bool> {};

TEST_P(PermissionAnswer, AnswersTheHookThenShowsClosedUntilItExpires) {
  const bool allow = GetParam();
  auto hook = permission("rm -rf build");
  EXPECT_FALSE(hook->answered());
  EXPECT_EQ(
      published,
      (std::vector<std::vector<AgentEvent>>{{{1, Kind::permission, "Bash", "rm -rf build"}}}));
  EXPECT_TRUE(bridge.timerRunning());

  queue.advance(0.5);
  reply(1, allow);
  ASSERT_EQ(hook->bodies, std::vector<Bytes>{permissionResponse(allow)});
  EXPECT_EQ(last(), std::vector<AgentEvent>{kClosed1});

  // Closed at 0.5 s, it lives 6 s: the tick at 6 s keeps it, the tick at 7 s removes it.
  queue.advance(6.4);
  EXPECT_EQ(last(), std::vector<AgentEvent>{kClosed1});
  queue.advance(0.1);
  EXPECT_TRUE(last().empty());
  EXPECT_FALSE(bridge.timerRunning());
  EXPECT_EQ(queue.waiting(), 0u);
  EXPECT_EQ(hook->bodies.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(AllowAndDeny, PermissionAnswer, ::testing::Bool());

TEST_F(AgentBridgeTest, DenyCarriesTheMessage) {
  auto hook = permission();
  reply(1, false);
  ASSERT_TRUE(hook->answered());
  EXPECT_EQ(Json::parse(toString(hook->bodies[0]))["hookSpecificOutput"]["decision"],
            (Json{{"behavior", "deny"}, {"message", "The user denied this from their watch."}}));
}

TEST_F(AgentBridgeTest, WithoutTheDeviceRequestsAreAnsweredEmptyAtOnce) {
  near = false;
  auto asked = permission();
  auto questioned = question();
  EXPECT_EQ(asked->bodies, std::vector<Bytes>{Bytes{}});
  EXPECT_EQ(questioned->bodies, std::vector<Bytes>{Bytes{}});
  EXPECT_TRUE(published.empty());
  EXPECT_FALSE(bridge.timerRunning());
  // The finished notice is kept even so.
  auto stopped = stop();
  EXPECT_EQ(stopped->bodies, std::vector<Bytes>{Bytes{}});
  EXPECT_EQ(last(), (std::vector<AgentEvent>{{1, Kind::finished, "Claude", "Готово"}}));
}

TEST_F(AgentBridgeTest, UnparseableRequestsAreAnsweredEmptyAndShowNothing) {
  for (Json request : {Json::array(), Json{{"hook_event_name", "Notification"}}, Json::object()}) {
    auto hook = send(request);
    EXPECT_EQ(hook->bodies, std::vector<Bytes>{Bytes{}}) << request.dump();
  }
  EXPECT_TRUE(published.empty());
  EXPECT_FALSE(bridge.timerRunning());
}

TEST_F(AgentBridgeTest, QuestionShowsTheQuestionsAndTakesTheChoices) {
  auto hook = question();
  ASSERT_EQ(last().size(), 1u);
  const AgentEvent event = last()[0];
  EXPECT_EQ(event.id, 1);
  EXPECT_EQ(event.kind, Kind::question);
  EXPECT_EQ(event.title, "Claude спрашивает");
  EXPECT_EQ(Json::parse(event.text),
            Json::parse(R"([{"question": "Какой язык?", "header": "Язык", "multiSelect": false,
                             "options": ["C++", "Rust"]}])"));
  // The reply's allow plays no part in an answer.
  reply(1, false, std::vector<std::vector<int64_t>>{{1}});
  ASSERT_EQ(hook->bodies.size(), 1u);
  EXPECT_EQ(hook->bodies[0], *answerResponse(toBytes(questionInput().dump()), {{1}}));
  EXPECT_EQ(last(), std::vector<AgentEvent>{kClosed1});
}

TEST_F(AgentBridgeTest, QuestionRepliesThatCannotBeAnsweredCloseWithAnEmptyBody) {
  const std::vector<std::optional<std::vector<std::vector<int64_t>>>> replies = {
      std::nullopt, std::vector<std::vector<int64_t>>{{}}, std::vector<std::vector<int64_t>>{{2}},
      std::vector<std::vector<int64_t>>{{0}, {0}}};
  for (const auto& choices : replies) {
    published.clear();
    auto hook = question();
    const uint8_t id = last().back().id;
    reply(id, true, choices);
    EXPECT_EQ(hook->bodies, std::vector<Bytes>{Bytes{}});
    EXPECT_EQ(last().back(), (AgentEvent{id, Kind::closed, "", ""}));
  }
}

TEST_F(AgentBridgeTest, QuestionsWithoutUsableQuestionsAreAnsweredAtOnce) {
  for (Json input :
       {Json{{"questions", Json::array()}}, Json{{"questions", Json::array({1, 2})}}}) {
    auto hook = question(input);
    EXPECT_EQ(hook->bodies, std::vector<Bytes>{Bytes{}}) << input.dump();
  }
  EXPECT_TRUE(published.empty());
}

TEST_F(AgentBridgeTest, StopWhileARequestWaitsClosesItAfterAnsweringTheStop) {
  auto waiting = permission();
  auto questioned = question();
  queue.advance(3);
  auto stopped = stop("**Сделано**");
  ASSERT_EQ(order, (std::vector<Hook*>{stopped.get(), waiting.get(), questioned.get()}));
  EXPECT_EQ(waiting->bodies, std::vector<Bytes>{Bytes{}});
  EXPECT_EQ(questioned->bodies, std::vector<Bytes>{Bytes{}});
  EXPECT_EQ(last(), (std::vector<AgentEvent>{{1, Kind::closed, "", ""},
                                             {2, Kind::closed, "", ""},
                                             {3, Kind::finished, "Claude", "Сделано"}}));
  // A late reply for the closed request changes nothing.
  const size_t publishes = published.size();
  reply(1, true);
  EXPECT_EQ(published.size(), publishes);
  EXPECT_EQ(waiting->bodies.size(), 1u);
}

TEST_F(AgentBridgeTest, TwoStopsLeaveOnlyTheNewerNotice) {
  stop("первый");
  stop("второй");
  EXPECT_EQ(last(), (std::vector<AgentEvent>{{2, Kind::finished, "Claude", "второй"}}));
}

TEST_F(AgentBridgeTest, UnansweredRequestsCloseBetween110And111Seconds) {
  auto first = permission();  // the timer starts here, ticking on whole seconds
  queue.advance(0.5);
  auto second = permission();
  queue.advance(109);  // 109.5 s
  EXPECT_FALSE(first->answered());
  queue.advance(0.5);  // the tick at 110 s
  EXPECT_EQ(first->bodies, std::vector<Bytes>{Bytes{}});
  EXPECT_FALSE(second->answered());
  EXPECT_EQ(last(), (std::vector<AgentEvent>{{1, Kind::closed, "", ""},
                                             {2, Kind::permission, "Bash", "make"}}));
  queue.advance(1);  // 111 s: the second one's deadline of 110.5 s has passed
  EXPECT_EQ(second->bodies, std::vector<Bytes>{Bytes{}});
  // Closed at 110 s and 111 s, they go at 116 s and 117 s.
  queue.advance(5);
  EXPECT_EQ(ids(last()), std::vector<uint8_t>{2});
  queue.advance(1);
  EXPECT_TRUE(last().empty());
  EXPECT_FALSE(bridge.timerRunning());
}

TEST_F(AgentBridgeTest, FinishedNoticeLastsTwentySeconds) {
  stop();
  queue.advance(19.5);
  EXPECT_EQ(last().size(), 1u);
  queue.advance(0.5);
  EXPECT_TRUE(last().empty());
  EXPECT_FALSE(bridge.timerRunning());
}

TEST_F(AgentBridgeTest, TicksWithoutChangesPublishNothing) {
  permission();
  const size_t publishes = published.size();
  queue.advance(50);
  EXPECT_EQ(published.size(), publishes);
}

TEST_F(AgentBridgeTest, RepliesThatDoNotFitAreIgnored) {
  auto asked = permission();
  stop();                     // id 2 is a finished notice; id 1 is closed
  auto later = permission();  // id 3
  const size_t publishes = published.size();
  reply(9, true);                                          // unknown id
  reply(2, true);                                          // a finished notice
  reply(1, true);                                          // already closed
  reply(3, true, std::vector<std::vector<int64_t>>{{0}});  // choices for a permission
  EXPECT_EQ(published.size(), publishes);
  EXPECT_FALSE(later->answered());
  EXPECT_EQ(asked->bodies.size(), 1u);
  reply(3, true);
  EXPECT_EQ(later->bodies, std::vector<Bytes>{permissionResponse(true)});
  reply(3, false);  // a second reply finds the entry closed
  EXPECT_EQ(later->bodies.size(), 1u);
}

TEST_F(AgentBridgeTest, IdsWrapAfter255AndSkipLiveOnes) {
  // Each Stop replaces the notice, so ids advance while only one entry lives.
  for (int i = 0; i < 254; ++i) stop();
  EXPECT_EQ(ids(last()), std::vector<uint8_t>{254});
  permission();  // 255
  permission();  // wraps to 0
  permission();  // 1
  // Newer events come first right after a wrap: the list is ordered by id.
  EXPECT_EQ(ids(last()), (std::vector<uint8_t>{0, 1, 254, 255}));
  EXPECT_EQ(last()[0].kind, Kind::permission);

  // Stops close the requests (which stay live) and walk the ids round again.
  for (int i = 0; i < 252; ++i) stop();  // ids 2 .. 253
  EXPECT_EQ(ids(last()), (std::vector<uint8_t>{0, 1, 253, 255}));
  stop();  // 254
  stop();  // 255, 0 and 1 are taken: 2
  EXPECT_EQ(ids(last()), (std::vector<uint8_t>{0, 1, 2, 255}));
  EXPECT_EQ(last()[2].kind, Kind::finished);
}

TEST_F(AgentBridgeTest, WithAllIdsTakenAFurtherRequestIsAnsweredAtOnce) {
  std::vector<std::shared_ptr<Hook>> hooks;
  for (int i = 0; i < 256; ++i) hooks.push_back(permission("job " + std::to_string(i)));
  ASSERT_EQ(last().size(), 256u);
  for (const auto& hook : hooks) ASSERT_FALSE(hook->answered());
  const size_t publishes = published.size();
  auto extra = permission();
  auto extraQuestion = question();
  EXPECT_EQ(extra->bodies, std::vector<Bytes>{Bytes{}});
  EXPECT_EQ(extraQuestion->bodies, std::vector<Bytes>{Bytes{}});
  EXPECT_EQ(published.size(), publishes);
  // Answering one frees nothing until its closed notice expires; then the id is reused.
  reply(7, true);
  EXPECT_EQ(permission()->bodies, std::vector<Bytes>{Bytes{}});
  queue.advance(7);
  auto again = permission();
  EXPECT_FALSE(again->answered());
  EXPECT_EQ(last()[7], (AgentEvent{7, Kind::permission, "Bash", "make"}));
}

// Every kind is held to one frame: requests are answered at once and said so once; the end of
// a turn is still shown, without a text that would not fit (200 characters may be made of any
// number of bytes).
TEST_F(AgentBridgeTest, EventsTooLargeForOneFrameAreRefusedAndLoggedOnce) {
  std::string heavyCharacter = "a";
  for (int i = 0; i < 700; ++i) heavyCharacter += "\u0301";  // combining marks join the letter
  std::string heavyMessage;
  for (int i = 0; i < 200; ++i) heavyMessage += heavyCharacter;
  ASSERT_GT(heavyMessage.size(), AgentBridge::kMaxEventPayload);
  Json input = questionInput();
  input["questions"][0]["question"] = std::string(AgentBridge::kMaxEventPayload, 'q');

  struct Case {
    std::string name;
    Json request;
    std::vector<AgentEvent> shown;
  };
  const Case cases[] = {
      {"permission",
       {{"hook_event_name", "PermissionRequest"},
        {"tool_name", std::string(AgentBridge::kMaxEventPayload, 't')}},
       {}},
      {"question",
       {{"hook_event_name", "PermissionRequest"},
        {"tool_name", "AskUserQuestion"},
        {"tool_input", input}},
       {}},
      {"finished",
       {{"hook_event_name", "Stop"}, {"last_assistant_message", heavyMessage}},
       {{1, Kind::finished, "Claude", ""}}},
  };
  for (const Case& c : cases) {
    AgentBridge fresh(queue, clock);
    fresh.deviceIsNear = [] { return true; };
    std::vector<std::string> logged;
    fresh.onRefused = [&](const std::string& line) { logged.push_back(line); };
    std::vector<Bytes> bodies;
    fresh.handleHook(toBytes(c.request.dump()), clock.now(),
                     [&](Bytes body) { bodies.push_back(std::move(body)); });
    EXPECT_EQ(bodies, std::vector<Bytes>{Bytes{}}) << c.name;
    EXPECT_EQ(fresh.events(), c.shown) << c.name;
    ASSERT_EQ(logged.size(), 1u) << c.name;
    EXPECT_NE(logged[0].find("limit of one event"), std::string::npos) << logged[0];
    EXPECT_LT(logged[0].size(), 200u) << "the line says how big, not what was asked";
  }
}

// A hook of 244 KB, as in the measured attack: a question whose text is that big.
Json bigQuestion(char letter) {
  Json input = {{"questions",
                 Json::array({{{"question", std::string(244 * 1000, letter)},
                               {"header", "H"},
                               {"options", Json::array({{{"label", "A"}}, {{"label", "B"}}})}}})}};
  return {{"hook_event_name", "PermissionRequest"},
          {"tool_name", "AskUserQuestion"},
          {"tool_input", input}};
}

// Abandoned requests can no longer pile up in every ping reply: beyond the total, a new request
// is answered at once (and logged), while the ones shown earlier stay for the user to answer.
TEST_F(AgentBridgeTest, LiveEventsTogetherStayWithinTheTotal) {
  std::vector<std::string> logged;
  bridge.onRefused = [&](const std::string& line) { logged.push_back(line); };
  std::vector<std::shared_ptr<Hook>> hooks;
  for (int i = 0; i < 64; ++i) hooks.push_back(send(bigQuestion('q')));

  const size_t fit = AgentBridge::kMaxLivePayload / (244 * 1000 + 100);
  ASSERT_EQ(fit, 4u);
  for (size_t i = 0; i < hooks.size(); ++i) {
    EXPECT_EQ(hooks[i]->answered(), i >= fit) << i;
    if (i >= fit) {
      EXPECT_EQ(hooks[i]->bodies, std::vector<Bytes>{Bytes{}}) << i;
    }
  }
  EXPECT_EQ(ids(bridge.events()), (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_LE(bridge.livePayload(), AgentBridge::kMaxLivePayload);
  EXPECT_EQ(logged.size(), 60u);
  EXPECT_NE(logged[0].find("bytes of live events"), std::string::npos) << logged[0];

  // An answer makes room again.
  reply(2, true, std::vector<std::vector<int64_t>>{{1}});
  ASSERT_TRUE(hooks[1]->answered());
  EXPECT_FALSE(hooks[1]->bodies[0].empty());
  auto next = send(bigQuestion('r'));
  EXPECT_FALSE(next->answered());
  EXPECT_EQ(bridge.events().size(), 5u);  // four open, one closed notice
}

TEST_F(AgentBridgeTest, TheTimerStopsWithTheBridge) {
  {
    AgentBridge other(queue, clock);
    other.deviceIsNear = [] { return true; };
    other.handleHook(toBytes(R"({"hook_event_name": "Stop"})"), clock.now(), [](Bytes) {});
    EXPECT_TRUE(other.timerRunning());
  }
  queue.advance(30);  // a firing after the bridge is gone would touch freed memory
  EXPECT_EQ(queue.waiting(), 0u);
}

}  // namespace
}  // namespace quorell

namespace quorell {
namespace {

// With the bridge as full as it lets itself be, the reply to one ping, sealed as the device gets
// it, still fits in what the receiver takes in one post (a megabyte of frames plus one frame).
// Before the total existed, the measured attack (64 question hooks of 244 KB) made every reply
// exceed 4 MB and cut the device off.
TEST(AgentBridgePing, TheReplyToAPingStaysWithinOnePost) {
  testing::PairedComputer computer;
  AgentBridge bridge(computer.main, computer.clock);
  bridge.deviceIsNear = [] { return true; };
  bridge.onEvents = [&](const std::vector<AgentEvent>& events) { computer.router.setAgent(events); };
  bridge.onRefused = [](const std::string&) {};
  auto device = computer.paired(LinkKind::http);
  for (int i = 0; i < 64; ++i) {
    bridge.handleHook(toBytes(bigQuestion(static_cast<char>('a' + i % 26)).dump()), computer.clock.now(),
                      [](Bytes) {});
  }
  ASSERT_FALSE(computer.router.agent().empty());

  const uint8_t lane = laneByte(LinkKind::http);
  FrameDecoder decoder;
  const auto frames = decoder.push(
      computer.sealedBytes(*device, FrameType::ping, device::pingPayload(RouteCode::http), lane));
  ASSERT_EQ(frames.size(), 1u);
  Bytes reply;
  size_t agentFrames = 0;
  for (const Frame& sealed : computer.router.handle(frames[0], LinkKind::http)) {
    auto opened = computer.open(*device, sealed, lane);
    ASSERT_TRUE(opened);
    if (opened->type == FrameType::agent) ++agentFrames;
    encodeInto(reply, sealed.type, sealed.payload);
  }
  EXPECT_EQ(agentFrames, computer.router.agent().size());
  EXPECT_LE(reply.size(), kMaxHTTPBody);
}

}  // namespace
}  // namespace quorell
