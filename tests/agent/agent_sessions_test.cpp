// The agent bridge with several agent sessions at once, in virtual time: whose turn's end closes
// what, a session's new request replacing its older one, and a hook that went away.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "agent/agent_bridge.hpp"
#include "agent/agent_hook.hpp"
#include "platform/doubles/manual_main_queue.hpp"

namespace quorell {
namespace {

using Json = nlohmann::json;
using Kind = AgentEvent::Kind;

struct SessionHook {
  std::vector<Bytes> bodies;
};

class AgentSessions : public ::testing::Test {
 protected:
  AgentSessions() {
    bridge.deviceIsNear = [] { return true; };
    bridge.onEvents = [this](const std::vector<AgentEvent>& events) {
      published.push_back(events);
    };
  }

  // `session` empty sends an input without "session_id", as older agents do.
  static Json withSession(Json request, const std::string& session) {
    if (!session.empty()) request["session_id"] = session;
    return request;
  }
  std::shared_ptr<SessionHook> send(const Json& request, uint64_t caller = 0) {
    auto hook = std::make_shared<SessionHook>();
    bridge.handleHook(
        toBytes(request.dump()), clock.now(), [hook](Bytes body) { hook->bodies.push_back(body); },
        caller);
    return hook;
  }
  std::shared_ptr<SessionHook> permission(const std::string& session, uint64_t caller = 0) {
    return send(withSession({{"hook_event_name", "PermissionRequest"},
                             {"tool_name", "Bash"},
                             {"tool_input", {{"command", "make"}}}},
                            session),
                caller);
  }
  std::shared_ptr<SessionHook> question(const std::string& session) {
    const Json input = {
        {"questions",
         Json::array({{{"question", "Какой?"}, {"options", Json::array({{{"label", "да"}}})}}})}};
    return send(withSession({{"hook_event_name", "PermissionRequest"},
                             {"tool_name", "AskUserQuestion"},
                             {"tool_input", input}},
                            session));
  }
  std::shared_ptr<SessionHook> stop(const std::string& session,
                                    const std::string& text = "Готово") {
    return send(
        withSession({{"hook_event_name", "Stop"}, {"last_assistant_message", text}}, session));
  }
  std::vector<AgentEvent> last() const {
    return published.empty() ? std::vector<AgentEvent>{} : published.back();
  }
  size_t count(Kind kind) const {
    size_t n = 0;
    for (const AgentEvent& event : bridge.events()) n += event.kind == kind ? 1 : 0;
    return n;
  }

  ManualClock clock;
  ManualMainQueue queue{clock};
  AgentBridge bridge{queue, clock};
  std::vector<std::vector<AgentEvent>> published;
};

// One hook input of a scenario, from `session` ("" for an input that names none).
struct Step {
  enum class What { permission, question, stop } what;
  std::string session;
};
struct SessionCase {
  const char* what;
  std::vector<Step> steps;
  // For every request step, in order: whether its hook still waits when the steps are done.
  std::vector<bool> waiting;
};

void PrintTo(const SessionCase& c, std::ostream* out) { *out << c.what; }

using W = Step::What;

const SessionCase kSessionCases[] = {
    {"a turn's end leaves another session's request",
     {{W::permission, "a"}, {W::stop, "b"}},
     {true}},
    {"a turn's end leaves another session's question",
     {{W::question, "a"}, {W::stop, "b"}},
     {true}},
    {"a turn's end closes its own session's request",
     {{W::permission, "a"}, {W::stop, "a"}},
     {false}},
    {"of two sessions only the ending one is closed",
     {{W::permission, "a"}, {W::question, "b"}, {W::stop, "b"}},
     {true, false}},
    {"a turn's end naming no session closes every request",
     {{W::permission, "a"}, {W::question, "b"}, {W::stop, ""}},
     {false, false}},
    {"a turn's end closes requests that named no session",
     {{W::permission, ""}, {W::stop, "b"}},
     {false}},
    {"a new request replaces its session's older one",
     {{W::permission, "a"}, {W::permission, "a"}},
     {false, true}},
    {"a question replaces its session's older request",
     {{W::permission, "a"}, {W::question, "a"}},
     {false, true}},
    {"a request leaves other sessions' requests",
     {{W::permission, "a"}, {W::permission, "b"}},
     {true, true}},
    {"requests naming no session replace nothing",
     {{W::permission, ""}, {W::permission, ""}},
     {true, true}},
    {"a named request leaves one that named none",
     {{W::permission, ""}, {W::permission, "a"}},
     {true, true}},
    {"replaced, then the other session ends its turn",
     {{W::permission, "a"}, {W::permission, "b"}, {W::permission, "a"}, {W::stop, "b"}},
     {false, false, true}},
};

class SessionRules : public AgentSessions, public ::testing::WithParamInterface<SessionCase> {};

TEST_P(SessionRules, CloseWhatTheAgentNoLongerWaitsFor) {
  const SessionCase& c = GetParam();
  std::vector<std::shared_ptr<SessionHook>> requests;
  for (const Step& step : c.steps) {
    clock.advance(1);
    switch (step.what) {
      case W::permission:
        requests.push_back(permission(step.session));
        break;
      case W::question:
        requests.push_back(question(step.session));
        break;
      case W::stop:
        EXPECT_EQ(stop(step.session)->bodies, std::vector<Bytes>{Bytes{}});
        break;
    }
  }
  ASSERT_EQ(requests.size(), c.waiting.size());
  size_t stillWaiting = 0;
  for (size_t i = 0; i < requests.size(); ++i) {
    if (c.waiting[i]) {
      EXPECT_TRUE(requests[i]->bodies.empty()) << "request " << i;
      ++stillWaiting;
    } else {
      // The agent moved on: the empty answer decides nothing, once.
      EXPECT_EQ(requests[i]->bodies, std::vector<Bytes>{Bytes{}}) << "request " << i;
    }
  }
  // The device lists exactly the requests still waiting, and every other one as closed.
  EXPECT_EQ(count(Kind::permission) + count(Kind::question), stillWaiting);
  EXPECT_EQ(count(Kind::closed), requests.size() - stillWaiting);
  EXPECT_EQ(last(), bridge.events());
}

INSTANTIATE_TEST_SUITE_P(Cases, SessionRules, ::testing::ValuesIn(kSessionCases));

TEST_F(AgentSessions, ARequestLeftByAnotherSessionsTurnEndStaysAnswerable) {
  auto waiting = permission("a");
  stop("b");
  bridge.handleReply(AgentReply{1, true, std::nullopt}, clock.now());
  EXPECT_EQ(waiting->bodies, std::vector<Bytes>{permissionResponse(true)});
}

TEST_F(AgentSessions, EachSessionKeepsItsOwnFinishedNotice) {
  stop("a", "первый");
  stop("b", "второй");
  stop("a", "третий");
  EXPECT_EQ(last(), (std::vector<AgentEvent>{{2, Kind::finished, "Claude", "второй"},
                                             {3, Kind::finished, "Claude", "третий"}}));
  // A turn's end naming no session replaces them all, as one that cannot tell them apart.
  stop("", "четвёртый");
  EXPECT_EQ(last(), (std::vector<AgentEvent>{{4, Kind::finished, "Claude", "четвёртый"}}));
}

TEST_F(AgentSessions, AGoneHookClosesItsEventAtOnce) {
  auto kept = permission("a", 7);
  auto gone = permission("b", 8);
  clock.advance(0.2);
  bridge.hookGone(8, clock.now());
  EXPECT_EQ(last(), (std::vector<AgentEvent>{{1, Kind::permission, "Bash", "make"},
                                             {2, Kind::closed, "", ""}}));
  EXPECT_EQ(gone->bodies, std::vector<Bytes>{Bytes{}});
  EXPECT_TRUE(kept->bodies.empty());
  // Unknown, repeated and already answered callers change nothing.
  const size_t publishes = published.size();
  bridge.hookGone(8, clock.now());
  bridge.hookGone(9, clock.now());
  bridge.handleReply(AgentReply{1, false, std::nullopt}, clock.now());
  EXPECT_EQ(kept->bodies, std::vector<Bytes>{permissionResponse(false)});
  bridge.hookGone(7, clock.now());
  EXPECT_EQ(published.size(), publishes + 1);
  EXPECT_EQ(gone->bodies.size(), 1u);
}

TEST_F(AgentSessions, RequestsWithoutACallerAreNeverTakenForAGoneOne) {
  auto hook = permission("a");
  bridge.hookGone(0, clock.now());
  EXPECT_TRUE(hook->bodies.empty());
  EXPECT_EQ(count(Kind::permission), 1u);
}

}  // namespace
}  // namespace quorell
