// The coding agent's hook requests and the answers sent back: classifying a request, the short
// texts the watch shows, and the response bodies for the user's decision.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "link/payloads.hpp"
#include "platform/base/bytes.hpp"

namespace quorell {

// One hook request, as far as the watch is concerned.
struct AgentHook {
  // A tool call that needs the user's permission.
  struct Permission {
    std::string title;  // the tool's name
    std::string text;   // a one-line summary of its arguments
    bool operator==(const Permission&) const = default;
  };
  // The agent finished its turn.
  struct Finished {
    std::string text;  // the last message, cleaned and shortened
    bool operator==(const Finished&) const = default;
  };
  // The agent asks the user questions; `input` is the whole tool input as JSON.
  struct Question {
    Bytes input;
    bool operator==(const Question&) const = default;
  };

  std::variant<Permission, Finished, Question> value;
  bool operator==(const AgentHook&) const = default;
};

// Texts for the watch are at most this many user-perceived characters.
inline constexpr size_t kAgentTextLimit = 200;
// Request JSON nested deeper than this is refused: writing it back would recurse that deep.
inline constexpr size_t kMaxJsonNesting = 512;
inline constexpr const char* kDefaultToolName = "Инструмент";
inline constexpr const char* kDenyMessage = "The user denied this from their watch.";

// The text cut to 199 characters followed by "…" when it is longer than 200 characters.
std::string limitAgentText(std::string_view text);
// The agent's last message without Markdown markers, trimmed and limited.
std::string cleanMessage(std::string_view message);
// Whether the arrays and objects in a JSON text nest at most `limit` deep (strings are
// skipped); says nothing else about the text's validity.
bool jsonNestingWithin(std::string_view text, size_t limit);

// The request body classified; nullopt when it is not a hook this program answers. Paths in
// the summary are shortened against $HOME.
std::optional<AgentHook> parseHook(ByteView body);
// A hook request with the agent session that sent it.
struct HookInput {
  AgentHook hook;
  std::string session;  // the input's "session_id"; empty when it names none
  bool operator==(const HookInput&) const = default;
};
// As `parseHook`, with the session.
std::optional<HookInput> parseHookInput(ByteView body);
// The questions of a question tool input; empty when there is nothing usable.
std::vector<AgentQuestion> parseQuestions(ByteView input);
// The permission decision as the hook's answer; empty when it cannot be written.
Bytes permissionResponse(bool allow);
// The chosen options written into the tool input as its "answers"; nullopt when the choices do
// not fit the questions.
std::optional<Bytes> answerResponse(ByteView input,
                                    const std::vector<std::vector<int64_t>>& choices);

}  // namespace quorell
