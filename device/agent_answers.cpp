/*
 * Turns typed choices into structured answers, decides the automatic reply to an agent event, and
 * renders events and replies as text. An automatic mode's text is cut at "/" into words, each word
 * at "," into positions, and one bad position makes the whole parse return nullopt. The parsed
 * mode then goes to autoReply with each event. Nothing here keeps state between calls.
 */
#include "device/agent_answers.hpp"

#include <charconv>

namespace quorell::device {

namespace {

// Empty parts are kept: n separators give n + 1 parts, and empty text gives one empty part. That
// lets position reject stray separators, as in "1,,2" or "1/".
std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts(1);
  for (char c : text) {
    if (c == separator) {
      parts.emplace_back();
    } else {
      parts.back().push_back(c);
    }
  }
  return parts;
}

// The whole text must be consumed, so "2x" fails although from_chars reads the 2. Leading spaces,
// a plus sign and values beyond int64_t fail as well.
std::optional<int64_t> position(std::string_view text) {
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value < 0) {
    return std::nullopt;
  }
  return value;
}

const char* kindName(AgentEvent::Kind kind) {
  switch (kind) {
    case AgentEvent::Kind::permission:
      return "разрешение";
    case AgentEvent::Kind::finished:
      return "готово";
    case AgentEvent::Kind::closed:
      return "закрыто";
    case AgentEvent::Kind::question:
      return "вопрос";
  }
  // Reached only by a value outside the enumerators above.
  return "?";
}

std::string joined(const std::vector<int64_t>& positions) {
  std::string text;
  for (size_t i = 0; i < positions.size(); ++i) {
    if (i > 0) text += ",";
    text += std::to_string(positions[i]);
  }
  return text;
}

}  // namespace

// No words give empty choices, not nullopt. Positions are not compared with the number of options,
// which is unknown here.
std::optional<Choices> parseChoices(const std::vector<std::string>& words) {
  Choices choices;
  for (const std::string& word : words) {
    std::vector<int64_t> positions;
    for (const std::string& part : split(word, ',')) {
      auto value = position(part);
      if (!value) return std::nullopt;
      positions.push_back(*value);
    }
    choices.push_back(std::move(positions));
  }
  return choices;
}

std::optional<AutoAnswer> parseAutoAnswer(std::string_view text) {
  if (text == "allow") return AutoAnswer{AutoAnswer::Mode::allow, {}};
  if (text == "deny") return AutoAnswer{AutoAnswer::Mode::deny, {}};
  constexpr std::string_view kAnswer = "answer:";
  if (!text.starts_with(kAnswer)) return std::nullopt;
  // "answer:1/0,2" leaves "1/0,2", then the words "1" and "0,2", then [[1], [0, 2]]. A bare
  // "answer:" leaves one empty word and is refused.
  auto choices = parseChoices(split(text.substr(kAnswer.size()), '/'));
  if (!choices) return std::nullopt;
  return AutoAnswer{AutoAnswer::Mode::answer, std::move(*choices)};
}

std::optional<AgentReply> autoReply(const AgentEvent& event, const AutoAnswer& answer) {
  using Mode = AutoAnswer::Mode;
  if (event.kind == AgentEvent::Kind::permission) {
    return AgentReply{event.id, answer.mode != Mode::deny, std::nullopt};
  }
  // Finished and closed events end here; the switch below handles questions only.
  if (event.kind != AgentEvent::Kind::question) return std::nullopt;
  switch (answer.mode) {
    case Mode::deny:
      return AgentReply{event.id, false, std::nullopt};
    case Mode::answer:
      // The choices go out as given, without matching their count to the event's questions.
      return AgentReply{event.id, true, answer.choices};
    case Mode::allow:
      // Allow needs the number of questions, so it is handled after the switch.
      break;
  }
  // Three questions give [[0], [0], [0]]. Text that cannot be decoded counts as no questions, and
  // the reply then carries an empty list of choices rather than nullopt.
  const size_t count =
      decodeAgentQuestions(event.text).value_or(std::vector<AgentQuestion>{}).size();
  return AgentReply{event.id, true, Choices(count, std::vector<int64_t>{0})};
}

std::string describeAgentEvent(const AgentEvent& event) {
  std::string text = "Событие агента #" + std::to_string(event.id) + " (" + kindName(event.kind) +
                     "): " + event.title + "\n";
  if (event.kind == AgentEvent::Kind::question) {
    // A question whose text cannot be decoded falls through to the plain body below.
    if (auto questions = decodeAgentQuestions(event.text)) {
      for (size_t i = 0; i < questions->size(); ++i) {
        const AgentQuestion& q = (*questions)[i];
        text += "  " + std::to_string(i + 1) + ". " + q.question;
        if (!q.header.empty()) text += " [" + q.header + "]";
        if (q.multiSelect) text += " (можно несколько)";
        text += "\n";
        for (size_t k = 0; k < q.options.size(); ++k) {
          // Options count from 0, unlike the questions, because these are the positions
          // parseChoices accepts and a reply carries.
          text += "     " + std::to_string(k) + ") " + q.options[k] + "\n";
        }
      }
      return text;
    }
  }
  if (!event.text.empty()) text += "  " + event.text + "\n";
  return text;
}

std::string describeAgentReply(const AgentReply& reply) {
  std::string text = "Ответ на событие #" + std::to_string(reply.id) + ": ";
  // Choices decide the wording: when present, even if empty, allow is not shown. [[1], [0, 2]]
  // ends as "выбор 1 0,2".
  if (!reply.choices) return text + (reply.allow ? "разрешить" : "запретить");
  text += "выбор";
  for (const auto& positions : *reply.choices) text += " " + joined(positions);
  return text;
}

}  // namespace quorell::device
