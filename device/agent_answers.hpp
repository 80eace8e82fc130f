// How the simulator shows the coding agent's events and answers them: from the command line or
// automatically.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/payloads.hpp"

namespace quorell::device {

using Choices = std::vector<std::vector<int64_t>>;

// One word per question, option positions separated by commas: {"1", "0,2"} → [[1], [0, 2]].
// nullopt when a word is empty or holds anything but non-negative integers.
std::optional<Choices> parseChoices(const std::vector<std::string>& words);

// The automatic answer mode of "listen --auto": "allow", "deny", or "answer:" followed by the
// choices with questions separated by "/" ("answer:1/0,2").
struct AutoAnswer {
  enum class Mode { allow, deny, answer };
  Mode mode = Mode::allow;
  Choices choices;  // for answer
  bool operator==(const AutoAnswer&) const = default;
};
std::optional<AutoAnswer> parseAutoAnswer(std::string_view text);

// The reply the automatic mode sends for an event; nullopt for notices, which need none.
// allow: permissions allowed, each question answered with its first option.
// deny: permissions denied, questions answered without choices (the agent gets no answer).
// answer: questions answered with the given choices, permissions allowed.
std::optional<AgentReply> autoReply(const AgentEvent& event, const AutoAnswer& answer);

// The event as the simulator prints it: a headline and, when there is one, the body; a
// question's body is its questions with numbered options.
std::string describeAgentEvent(const AgentEvent& event);
// What a reply says, for the line printed when it is sent.
std::string describeAgentReply(const AgentReply& reply);

}  // namespace quorell::device
