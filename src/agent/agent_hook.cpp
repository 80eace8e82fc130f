#include "agent/agent_hook.hpp"

#include <array>
#include <exception>
#include <nlohmann/json.hpp>

#include "agent/json_shape.hpp"
#include "platform/base/text.hpp"
#include "platform/base/xdg_paths.hpp"

namespace quorell {

namespace {

using Json = nlohmann::json;

// Looked up in this order; the first non-empty string describes the tool call.
constexpr std::array<std::string_view, 8> kSummaryKeys = {
    "command", "file_path", "path", "url", "pattern", "query", "description", "prompt"};

// Nesting is checked on the raw text before a value is built. With exceptions off, a syntax error
// gives a discarded value, which is not an object and so ends as nullopt too; the catch remains
// for failures such as running out of memory.
std::optional<Json> parseObject(std::string_view text) {
  if (!jsonNestingWithin(text, kMaxJsonNesting)) return std::nullopt;
  try {
    Json parsed = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_object()) return std::nullopt;
    return parsed;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// dump throws when a string holds invalid UTF-8, which the parsed request is not the only source
// of.
std::optional<std::string> serialise(const Json& value) {
  try {
    return value.dump();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Returns a pointer into the object, not a copy, so it is good only while that object lives
// unchanged. A missing key and a value of another type look the same to the caller.
const std::string* stringAt(const Json& object, std::string_view key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return nullptr;
  return found->get_ptr<const std::string*>();
}

// $HOME without trailing slashes, so "<home>/" is the prefix of paths inside it.
std::string homePrefix() {
  std::string home = homeDirectory().string();
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  return home;
}

// Line breaks become spaces before the text is cut, so the limit applies to what is shown.
std::string oneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n') c = ' ';
  }
  return limitAgentText(text);
}

std::string inputSummary(const Json& input) {
  // The order of kSummaryKeys decides, not that of the request: with both "description" and
  // "command" present, the command is shown.
  for (std::string_view key : kSummaryKeys) {
    const std::string* value = stringAt(input, key);
    if (value == nullptr || value->empty()) continue;
    std::string text = *value;
    if (key == "file_path" || key == "path") {
      const std::string home = homePrefix();
      if (!home.empty() && text.size() > home.size() && text.starts_with(home) &&
          text[home.size()] == '/') {
        text = "~" + text.substr(home.size());
      }
    }
    return oneLine(std::move(text));
  }
  // Object members iterate in ascending byte order of their keys, which for UTF-8 is
  // code-point order.
  for (const auto& [key, value] : input.items()) {
    if (value.is_string() && !value.get_ref<const std::string&>().empty()) {
      return oneLine(value.get<std::string>());
    }
  }
  return "";
}

std::vector<std::string> optionLabels(const Json& question) {
  std::vector<std::string> labels;
  auto options = question.find("options");
  if (options == question.end() || !isArrayOfObjects(*options)) return labels;
  for (const Json& option : *options) {
    const std::string* label = stringAt(option, "label");
    // An option without a label still takes its place as an empty string, because choices refer to
    // options by position.
    labels.push_back(label ? *label : std::string());
  }
  return labels;
}

// The "questions" array of a tool input when it is an array of objects.
std::optional<Json> questionsOf(ByteView input) {
  auto object = parseObject(toString(input));
  if (!object) return std::nullopt;
  auto questions = object->find("questions");
  if (questions == object->end() || !isArrayOfObjects(*questions)) return std::nullopt;
  return *questions;
}

// Question answers use this wrapper as well, since questions arrive as PermissionRequest events.
Json decision(Json inner) {
  return Json{{"hookSpecificOutput",
               Json{{"hookEventName", "PermissionRequest"}, {"decision", std::move(inner)}}}};
}

// The request's kind and what the watch shows of it; nullopt for hooks this program ignores.
std::optional<AgentHook> classifyHook(const Json& request) {
  const std::string* event = stringAt(request, "hook_event_name");
  if (event == nullptr) return std::nullopt;
  if (*event == "PermissionRequest") {
    const std::string* toolName = stringAt(request, "tool_name");
    const std::string tool = toolName ? *toolName : std::string(kDefaultToolName);
    Json input = Json::object();
    if (auto found = request.find("tool_input"); found != request.end() && found->is_object()) {
      input = *found;
    }
    if (tool == "AskUserQuestion" && !input.empty()) {
      auto questions = input.find("questions");
      if (questions != input.end() && questions->is_array()) {
        if (auto text = serialise(input)) return AgentHook{AgentHook::Question{toBytes(*text)}};
      }
    }
    return AgentHook{AgentHook::Permission{tool, inputSummary(input)}};
  }
  if (*event == "Stop") {
    const std::string* message = stringAt(request, "last_assistant_message");
    return AgentHook{AgentHook::Finished{cleanMessage(message ? *message : std::string())}};
  }
  return std::nullopt;
}

}  // namespace

// Exactly 200 characters pass uncut; 201 become the first 199 and the ellipsis, 200 in all.
std::string limitAgentText(std::string_view text) {
  if (graphemeCount(text) <= kAgentTextLimit) return repairUtf8(text);
  return graphemePrefix(text, kAgentTextLimit - 1) + "\u2026";
}

std::string cleanMessage(std::string_view message) {
  std::string text(message);
  // Each marker is removed from what the previous pass left, so "### " keeps one "#".
  for (std::string_view marker : {"**", "`", "## ", "# "}) {
    std::string kept;
    kept.reserve(text.size());
    size_t from = 0;
    for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, from)) {
      kept.append(text, from, at - from);
      from = at + marker.size();
    }
    kept.append(text, from, std::string::npos);
    text = std::move(kept);
  }
  // Trimmed first, so that outer whitespace does not use up the limit.
  return limitAgentText(trimWhitespace(text));
}

// A single pass without recursion, so the check itself cannot exhaust the stack. For example,
// {"a":[1]} reaches depth 2 and fails a limit of 1.
bool jsonNestingWithin(std::string_view text, size_t limit) {
  size_t depth = 0;
  bool inString = false;
  bool escaped = false;
  for (char c : text) {
    if (inString) {
      // The character after a backslash is skipped, so an escaped quote does not end the string
      // and brackets behind it are not counted.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        break;
      case '[':
      case '{':
        if (++depth > limit) return false;
        break;
      case ']':
      case '}':
        // A stray closing bracket must not wrap the unsigned depth around; the parser rejects such
        // text later.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return true;
}

std::optional<AgentHook> parseHook(ByteView body) {
  auto input = parseHookInput(body);
  if (!input) return std::nullopt;
  return std::move(input->hook);
}

std::optional<HookInput> parseHookInput(ByteView body) {
  auto request = parseObject(toString(body));
  if (!request) return std::nullopt;
  auto hook = classifyHook(*request);
  if (!hook) return std::nullopt;
  HookInput input{std::move(*hook), {}};
  // Only compared for equality, never shown, so it is kept as it came.
  if (const std::string* session = stringAt(*request, "session_id")) input.session = *session;
  return input;
}

std::vector<AgentQuestion> parseQuestions(ByteView input) {
  auto questions = questionsOf(input);
  if (!questions) return {};
  std::vector<AgentQuestion> result;
  result.reserve(questions->size());
  // Elements with missing or mistyped fields are kept, since answerResponse expects one list of
  // choices for each element, in the same order.
  for (const Json& element : *questions) {
    AgentQuestion question;
    if (const std::string* text = stringAt(element, "question")) question.question = *text;
    if (const std::string* header = stringAt(element, "header")) question.header = *header;
    if (auto multi = element.find("multiSelect"); multi != element.end() && multi->is_boolean()) {
      question.multiSelect = multi->get<bool>();
    }
    question.options = optionLabels(element);
    result.push_back(std::move(question));
  }
  return result;
}

Bytes permissionResponse(bool allow) {
  Json inner{{"behavior", allow ? "allow" : "deny"}};
  if (!allow) inner["message"] = kDenyMessage;
  auto text = serialise(decision(std::move(inner)));
  return text ? toBytes(*text) : Bytes{};
}

// choices[i] holds option indices for question i. With labels Red and Blue, the choice 1, 0 gives
// "Blue, Red", in the order chosen. One bad index, an empty choice or a question without text
// rejects the whole answer, so no partial one is sent.
std::optional<Bytes> answerResponse(ByteView input,
                                    const std::vector<std::vector<int64_t>>& choices) {
  auto object = parseObject(toString(input));
  if (!object) return std::nullopt;
  auto questions = object->find("questions");
  if (questions == object->end() || !isArrayOfObjects(*questions)) return std::nullopt;
  // Equal counts make i a valid index into both arrays below.
  if (questions->size() != choices.size()) return std::nullopt;

  Json answers = Json::object();
  for (size_t i = 0; i < choices.size(); ++i) {
    const Json& question = (*questions)[i];
    const std::vector<std::string> labels = optionLabels(question);
    const std::string* text = stringAt(question, "question");
    if (text == nullptr) return std::nullopt;
    const std::vector<int64_t>& chosen = choices[i];
    if (chosen.empty()) return std::nullopt;
    std::string joined;
    for (size_t k = 0; k < chosen.size(); ++k) {
      const int64_t index = chosen[k];
      if (index < 0 || static_cast<uint64_t>(index) >= labels.size()) return std::nullopt;
      if (k > 0) joined += ", ";
      joined += labels[static_cast<size_t>(index)];
    }
    // Answers are keyed by the question's text, so of two questions with the same text the later
    // answer stays.
    answers[*text] = std::move(joined);
  }
  // The other fields of the tool input are kept, and an "answers" field already there is replaced.
  // The questions iterator points into the moved object and must not be used from here on.
  Json updated = std::move(*object);
  updated["answers"] = std::move(answers);
  auto text =
      serialise(decision(Json{{"behavior", "allow"}, {"updatedInput", std::move(updated)}}));
  if (!text) return std::nullopt;
  return toBytes(*text);
}

}  // namespace quorell
