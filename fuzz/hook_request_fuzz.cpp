// Feeds arbitrary hook request bodies through the parser and the agent bridge, then answers the
// resulting event with choices taken from the same bytes.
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
        // Gives -1 to 2, so a negative index is tried too: a byte of 7 becomes 3 - 1 = 2.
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
  // Shared with the callback, so the counter stays alive for as long as any copy of respond does.
  auto calls = std::make_shared<int>(0);
  auto respond = [calls](Bytes body) {
    ++*calls;
    checkBody(body);
  };
  // The bytes go to the bridge whether or not parseHook accepted them, so a refused hook must be
  // answered as well.
  bridge.handleHook(bytes, clock.now(), respond);
  for (const AgentEvent& event : events) {
    std::optional<std::vector<std::vector<int64_t>>> choices;
    if (event.kind == AgentEvent::Kind::question) choices = std::vector<std::vector<int64_t>>{{0}};
    bridge.handleReply(AgentReply{event.id, size % 2 == 0, choices}, clock.now());
  }
  // Whatever happened, the hook was answered exactly once.
  if (*calls != 1) __builtin_trap();
  // The count is checked before time moves, so an answer that came only from a timeout would
  // already have trapped. After the advance no event may remain and the timer must have stopped.
  queue.advance(130);
  if (!bridge.events().empty() || bridge.timerRunning()) __builtin_trap();
  return 0;
}
