// The simulator answering the coding agent end to end: a real HTTP receiver, router and agent
// bridge on their own threads, the hook command from the installed settings run by /bin/sh with
// curl, and a paired simulator that pings and answers over HTTP.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "agent/agent_bridge.hpp"
#include "agent/agent_hook.hpp"
#include "agent/claude_hooks.hpp"
#include "agent/hook_token.hpp"
#include "agent/hook_token_file.hpp"
#include "device/device_session.hpp"
#include "receiver/frame_router.hpp"
#include "platform/base/asio_main_queue.hpp"
#include "platform/doubles/manual_clock.hpp"
#include "platform/doubles/memory_keychain.hpp"
#include "platform/doubles/memory_user_defaults.hpp"
#include "security/nonce_clock.hpp"
#include "support/temp_directory.hpp"
#include "transport/http_receiver.hpp"

namespace quorell::device {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// Real time moved back to where the virtual-time tests of this binary run. The process has one
// nonce clock shared by every receiver, which never goes back: starting just after its latest
// nonce keeps this test's nonces, and those of the tests after it, inside each other's window.
class ShiftedClock final : public Clock {
 public:
  ShiftedClock()
      : shift_(SystemClock::instance().now() -
               std::max(ManualClock().now(),
                        static_cast<double>(NonceClock::shared().next(0)) / 1e6)) {}
  double now() const override { return SystemClock::instance().now() - shift_; }
  uint64_t uptimeNanoseconds() const override {
    return SystemClock::instance().uptimeNanoseconds();
  }

 private:
  double shift_;
};

// The receiver side, wired the way the application wires it.
class AgentReceiver {
 public:
  AgentReceiver() {
    host.onPrompt = [this](std::optional<PairingHost::Prompt> prompt) {
      // The computer user accepts every pairing at once.
      if (prompt) main.post([this, pairing = prompt->pairing] { host.decide(pairing, true); });
    };
    router.onAgentReply = [this](const AgentReply& reply) { bridge.handleReply(reply, clock.now()); };
    bridge.deviceIsNear = [this] { return router.reportedLink().has_value(); };
    bridge.onEvents = [this](const std::vector<AgentEvent>& events) { router.setAgent(events); };
    http.onHook = [this](Bytes body, HTTPReceiver::Respond respond, HTTPReceiver::HookID) {
      main.post([this, body = std::move(body), respond = std::move(respond)] {
        bridge.handleHook(body, clock.now(), respond);
      });
    };
    mainThread = std::thread([this] { main.run(); });
    if (const Status status = http.start(); !status) ADD_FAILURE() << status.message();
  }
  ~AgentReceiver() {
    http.stop();
    main.stop();
    mainThread.join();
  }

  Endpoint endpoint() const { return {"127.0.0.1", http.port()}; }

  AsioMainQueue main;
  ShiftedClock clock;
  MemoryKeychain keychain;
  MemoryUserDefaults defaults;
  RingBuffer ring{clock, 16000, 2.0, 0.2, 1.5};
  PairingHost host{"macDevices", "Тестовый Mac", {}, keychain, defaults, main, clock};
  FrameRouter router{ring, host, main, clock};
  AgentBridge bridge{main, clock};
  // Hook requests carry the token that installing the hooks wrote, as in the application.
  std::shared_ptr<HookTokenFile> tokens = std::make_shared<HookTokenFile>(HookToken::path());
  HTTPReceiver http{router, 0, StrangerLimits{}, [tokens = tokens] { return tokens->current(); }};
  std::thread mainThread;
};

class AgentListen : public ::testing::Test {
 protected:
  AgentListen() {
    auto linked = connectHttp(receiver_.endpoint(), 5s);
    EXPECT_TRUE(linked.link) << linked.error;
    DeviceSession session(*linked.link, identity_, pacing(), pairOut_, pairOut_);
    PairOptions quick;
    quick.requestTimeout = 10;
    quick.decisionTimeout = 10;
    EXPECT_EQ(session.pair(quick, [](const DeviceIdentity&) { return true; }), kExitOk)
        << pairOut_.str();
    EXPECT_EQ(ClaudeHooks::apply(true).problem, std::nullopt);
  }

  // Real sleeps, and the receiver's time for sealing.
  Pacing pacing() {
    Pacing pacing = Pacing::system();
    pacing.clock = &receiver_.clock;
    return pacing;
  }

  // The "PermissionRequest" hook's command exactly as installed, pointed at this receiver's port.
  std::string hookCommand() const {
    Json settings = std::get<Json>(ClaudeHooks::readSettings());
    std::string command = settings["hooks"]["PermissionRequest"][0]["hooks"][0]["command"];
    const std::string port = ":47800/";
    command.replace(command.find(port), port.size(),
                    ":" + std::to_string(receiver_.endpoint().port) + "/");
    return command;
  }

  // Runs the hook command with the request on standard input; its standard output.
  std::string runHook(const Json& request) const {
    const auto input = home_.path() / "request.json";
    std::ofstream(input) << request.dump();
    const std::string shell = "/bin/sh -c '" + hookCommand() + "' < " + input.string();
    FILE* pipe = ::popen(shell.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    EXPECT_EQ(::pclose(pipe), 0);  // the command's "|| true" hides curl failures
    return output;
  }

  // A simulator listening on its own link in the background.
  struct Listener {
    std::ostringstream out, err;
    std::future<int> done;
  };
  std::unique_ptr<Listener> listen(ListenOptions options) {
    auto listener = std::make_unique<Listener>();
    options.pingInterval = 0.2;
    listener->done = std::async(std::launch::async, [this, options, l = listener.get()] {
      auto linked = connectHttp(receiver_.endpoint(), 5s);
      if (!linked.link) return -1;
      DeviceSession session(*linked.link, identity_, pacing(), l->out, l->err);
      return session.listen(options);
    });
    return listener;
  }
  void waitUntilNear() {
    for (int i = 0; i < 200 && !receiver_.router.reportedLink(); ++i)
      std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(receiver_.router.reportedLink());
  }

  static Json permissionRequest() {
    return {{"hook_event_name", "PermissionRequest"},
            {"session_id", "s1"},
            {"tool_name", "Bash"},
            {"tool_input", {{"command", "rm -rf build"}, {"description", "Clean"}}}};
  }

  TempDirectory home_;
  ScopedEnv env_{"HOME", home_.path().string()};
  ScopedEnv config_{"XDG_CONFIG_HOME", (home_.path() / "config").string()};
  AgentReceiver receiver_;
  DeviceIdentity identity_{Uuid::random(), "Часы", {}, {}, {}};
  std::ostringstream pairOut_;
};

TEST_F(AgentListen, AllowedOnTheDeviceTheHookPrintsTheAllowResponse) {
  auto listener = listen({parseAutoAnswer("allow"), 30, 1});
  waitUntilNear();
  const std::string output = runHook(permissionRequest());
  EXPECT_EQ(listener->done.get(), kExitOk) << listener->err.str();
  EXPECT_EQ(Json::parse(output), Json::parse(toString(permissionResponse(true))));
  EXPECT_NE(listener->out.str().find("Событие агента #1 (разрешение): Bash\n  rm -rf build\n"),
            std::string::npos)
      << listener->out.str();
  EXPECT_NE(listener->out.str().find("Ответ на событие #1: разрешить"), std::string::npos);
}

TEST_F(AgentListen, DeniedOnTheDeviceTheHookPrintsTheDenyResponse) {
  auto listener = listen({parseAutoAnswer("deny"), 30, 1});
  waitUntilNear();
  const Json output = Json::parse(runHook(permissionRequest()));
  EXPECT_EQ(listener->done.get(), kExitOk) << listener->err.str();
  EXPECT_EQ(output["hookSpecificOutput"]["decision"],
            (Json{{"behavior", "deny"}, {"message", "The user denied this from their watch."}}));
}

TEST_F(AgentListen, AnsweredQuestionsComeBackAsUpdatedInput) {
  const Json input = {
      {"questions",
       Json::array({{{"question", "Какой язык?"},
                     {"header", "Язык"},
                     {"multiSelect", false},
                     {"options", Json::array({{{"label", "C++"}}, {{"label", "Rust"}}})}},
                    {{"question", "Что проверить?"},
                     {"header", "Проверки"},
                     {"multiSelect", true},
                     {"options", Json::array({{{"label", "тесты"}},
                                              {{"label", "сборку"}},
                                              {{"label", "стиль"}}})}}})}};
  auto listener = listen({parseAutoAnswer("answer:1/0,2"), 30, 1});
  waitUntilNear();
  const Json output = Json::parse(runHook({{"hook_event_name", "PermissionRequest"},
                                           {"tool_name", "AskUserQuestion"},
                                           {"tool_input", input}}));
  EXPECT_EQ(listener->done.get(), kExitOk) << listener->err.str();
  Json updated = input;
  updated["answers"] = {{"Какой язык?", "Rust"}, {"Что проверить?", "тесты, стиль"}};
  EXPECT_EQ(output, (Json{{"hookSpecificOutput",
                           {{"hookEventName", "PermissionRequest"},
                            {"decision", {{"behavior", "allow"}, {"updatedInput", updated}}}}}}));
  EXPECT_NE(listener->out.str().find("  2. Что проверить? [Проверки] (можно несколько)\n"),
            std::string::npos)
      << listener->out.str();
}

TEST_F(AgentListen, WithNoDeviceNearTheHookPrintsNothingAtOnce) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(runHook(permissionRequest()), "");
  // Far below the 110 s a waiting request would take.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST_F(AgentListen, AStopPrintsNothingAndTheDeviceShowsTheFinishedNotice) {
  auto listener = listen({std::nullopt, 3, 0});
  waitUntilNear();
  EXPECT_EQ(runHook({{"hook_event_name", "Stop"},
                     {"last_assistant_message", "**Готово**: всё собрано."}}),
            "");
  EXPECT_EQ(listener->done.get(), kExitOk) << listener->err.str();
  EXPECT_NE(
      listener->out.str().find("Событие агента #1 (готово): Claude\n  Готово: всё собрано.\n"),
      std::string::npos)
      << listener->out.str();
}

}  // namespace
}  // namespace quorell::device
