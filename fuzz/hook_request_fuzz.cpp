// Feeds arbitrary hook request bodies through the parser and the agent bridge, then answers the
// resulting event with choices taken from the same bytes; then sends the body twice more from
// hook commands that go away, with a turn's end of the same session between them.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>

#include "agent/agent_bridge.hpp"
#include "agent/agent_hook.hpp"
#include "platform/base/text.hpp"
#include "platform/doubles/manual_main_queue.hpp"

namespace {

using namespace quorell;

// The limit counts graphemes, not bytes, so a text within it may be longer in bytes.
void checkText(const std::string& text) {
  if (!isValidUtf8(text) || graphemeCount(text) > kAgentTextLimit) __builtin_trap();
}

// An empty body is an accepted answer. With exceptions off, malformed JSON parses to a discarded
// value, which is not an object and so traps too.
void checkBody(const Bytes& body) {
  if (body.empty()) return;
  auto parsed = nlohmann::json::parse(toString(body), nullptr, false);
  if (!parsed.is_object()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ByteView bytes(data, size);
  if (auto hook = parseHook(bytes)) {
    if (auto* permission = std::get_if<AgentHook::Permission>(&hook->value)) {
      checkText(permission->text);
      if (permission->text.find('\n') != std::string::npos) __builtin_trap();
    } else if (auto* finished = std::get_if<AgentHook::Finished>(&hook->value)) {
      checkText(finished->text);
    } else {
      const auto& input = std::get<AgentHook::Question>(hook->value).input;
      const auto questions = parseQuestions(input);
      std::vector<std::vector<int64_t>> choices;
      for (size_t i = 0; i < questions.size(); ++i) {
        choices.push_back({static_cast<int64_t>(data[i % size] % 4) - 1});
      }
      if (auto answer = answerResponse(input, choices)) checkBody(*answer);
    }
  }

  ManualClock clock;
  ManualMainQueue queue(clock);
  AgentBridge bridge(queue, clock);
  bridge.deviceIsNear = [] { return true; };
  std::vector<AgentEvent> events;
  bridge.onEvents = [&events](const std::vector<AgentEvent>& list) { events = list; };
  auto calls = std::make_shared<int>(0);
  auto respond = [calls](Bytes body) {
    ++*calls;
    checkBody(body);
  };
  bridge.handleHook(bytes, clock.now(), respond);
  for (const AgentEvent& event : events) {
    std::optional<std::vector<std::vector<int64_t>>> choices;
    if (event.kind == AgentEvent::Kind::question) choices = std::vector<std::vector<int64_t>>{{0}};
    bridge.handleReply(AgentReply{event.id, size % 2 == 0, choices}, clock.now());
  }
  // Whatever happened, the hook was answered exactly once.
  if (*calls != 1) __builtin_trap();
  queue.advance(130);
  if (!bridge.events().empty() || bridge.timerRunning()) __builtin_trap();

  // The session read beside the hook changes nothing of the hook itself.
  const auto input = parseHookInput(bytes);
  if (input.has_value() != parseHook(bytes).has_value()) __builtin_trap();
  if (input && input->hook != *parseHook(bytes)) __builtin_trap();
  auto first = std::make_shared<int>(0);
  auto second = std::make_shared<int>(0);
  bridge.handleHook(
      bytes, clock.now(), [first](Bytes) { ++*first; }, 1);
  bridge.handleHook(
      bytes, clock.now(), [second](Bytes) { ++*second; }, 2);
  if (input) {
    nlohmann::json stop{{"hook_event_name", "Stop"}};
    if (!input->session.empty()) stop["session_id"] = input->session;
    // Every open event of that session was closed by the turn's end; a gone hook finds nothing.
    bridge.handleHook(toBytes(stop.dump()), clock.now(), respond);
    if (*first != 1 || *second != 1) __builtin_trap();
  }
  bridge.hookGone(2, clock.now());
  bridge.hookGone(1, clock.now());
  if (*first != 1 || *second != 1) __builtin_trap();
  for (const AgentEvent& event : bridge.events()) {
    if (event.kind == AgentEvent::Kind::permission || event.kind == AgentEvent::Kind::question) {
      __builtin_trap();
    }
  }
  return 0;
}
