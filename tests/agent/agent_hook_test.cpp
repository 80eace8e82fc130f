// Hook request classification, the watch texts and the response bodies, as tables of requests.
#include "agent/agent_hook.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/base/text.hpp"
#include "support/temp_directory.hpp"

namespace quorell {
namespace {

using Json = nlohmann::json;

// The mark counts as a character itself, so a text cut to the limit of 200 is expected as 199
// characters plus this.
const std::string kEllipsis = "\u2026";

// Counts units, not bytes or code points: a unit may be a letter with its accent or a whole joined
// emoji.
std::string repeat(std::string_view unit, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// Goes through dump(), so the body is well-formed JSON; tests of malformed bodies call parseHook
// with raw text instead.
std::optional<AgentHook> parse(const Json& request) { return parseHook(toBytes(request.dump())); }

// The tool name is fixed, which is why the summaries built from this are expected under the title
// "Bash".
Json permission(Json input) {
  return Json{
      {"hook_event_name", "PermissionRequest"}, {"tool_name", "Bash"}, {"tool_input", input}};
}

AgentHook permissionHook(std::string title, std::string text) {
  return AgentHook{AgentHook::Permission{std::move(title), std::move(text)}};
}

// The event name must be a string and match exactly: "stop" in lower case is refused. A bare JSON
// string holding a valid name is refused because it is not an object, and text after a complete
// object spoils the whole body.
TEST(ParseHook, RefusesWhatIsNotAHookRequest) {
  for (std::string body :
       {"", "not json", "[1, 2]", "\"PermissionRequest\"", "{}", R"({"hook_event_name": 5})",
        R"({"hook_event_name": "PreToolUse"})", R"({"hook_event_name": "stop"})",
        R"({"hook_event_name": "Stop"} trailing)"}) {
    EXPECT_EQ(parseHook(toBytes(body)), std::nullopt) << body;
  }
}

TEST(ParseHook, ReadsTheSessionAsItCameAndToleratesItsAbsence) {
  const struct {
    Json session;  // null: no "session_id" member at all
    std::string expected;
  } cases[] = {{"3f2a-9c", "3f2a-9c"},
               {"", ""},
               {nullptr, ""},
               {42, ""},
               {Json::array({"a"}), ""},
               {"сессия \u2028", "сессия \u2028"}};
  for (const auto& c : cases) {
    for (Json request : {permission({{"command", "make"}}), Json{{"hook_event_name", "Stop"}}}) {
      if (!c.session.is_null()) request["session_id"] = c.session;
      const auto input = parseHookInput(toBytes(request.dump()));
      ASSERT_TRUE(input) << request.dump();
      EXPECT_EQ(input->session, c.expected) << request.dump();
      EXPECT_EQ(input->hook, parse(request)) << request.dump();
    }
  }
  EXPECT_EQ(parseHookInput(toBytes(R"({"session_id": "a"})")), std::nullopt);
}

// Both bodies are well-formed, so depth alone decides. Two objects surround the brackets, which
// makes 5002 levels against 102. The shallow one passes with an empty summary because x holds an
// array, not a string, and with the fallback title because it names no tool.
TEST(ParseHook, RefusesDeeplyNestedBodies) {
  const std::string deep = R"({"hook_event_name": "PermissionRequest", "tool_input": {"x": )" +
                           repeat("[", 5000) + repeat("]", 5000) + "}}";
  EXPECT_EQ(parseHook(toBytes(deep)), std::nullopt);
  const std::string shallow = R"({"hook_event_name": "PermissionRequest", "tool_input": {"x": )" +
                              repeat("[", 100) + repeat("]", 100) + "}}";
  EXPECT_EQ(parseHook(toBytes(shallow)), permissionHook("Инструмент", ""));
}

// Wrong types count as absent: a numeric tool name gives the fallback title, and a tool input that
// is a bare string is not used as the text.
TEST(ParseHook, PermissionWithoutToolNameOrInputFallsBack) {
  EXPECT_EQ(parse({{"hook_event_name", "PermissionRequest"}}), permissionHook("Инструмент", ""));
  EXPECT_EQ(
      parse({{"hook_event_name", "PermissionRequest"}, {"tool_name", 7}, {"tool_input", "ls"}}),
      permissionHook("Инструмент", ""));
}

// The generated test names carry just an index, so what is printed on failure to tell which case
// it was.
struct SummaryCase {
  const char* what;
  Json input;
  std::string expected;
};

class InputSummary : public ::testing::TestWithParam<SummaryCase> {
 protected:
  // Held by the fixture so that HOME is set before each test body; otherwise the cases with "~"
  // would depend on the machine that runs them.
  ScopedEnv env_{"HOME", "/home/ann"};
};

TEST_P(InputSummary, PicksAndShortensTheText) {
  const SummaryCase& c = GetParam();
  EXPECT_EQ(parse(permission(c.input)), permissionHook("Bash", c.expected)) << c.what;
}

// Known keys are tried in a fixed order whatever order the input lists them in, and an empty or
// non-string value passes the turn to the next. "~" replaces home only for file_path and path, and
// only where a slash follows it. Among other keys "Beta" beats "alpha" because capitals have lower
// code points. A line feed becomes a blank but a carriage return stays. In the last case 39 units
// of five characters make 195, four more make 199, and the ellipsis is the 200th.
INSTANTIATE_TEST_SUITE_P(
    Cases, InputSummary,
    ::testing::Values(
        SummaryCase{"command before description",
                    {{"description", "Lists files"}, {"command", "ls -la"}},
                    "ls -la"},
        SummaryCase{"empty command skipped", {{"command", ""}, {"url", "https://x"}}, "https://x"},
        SummaryCase{"non-string command skipped", {{"command", 5}, {"query", "q"}}, "q"},
        SummaryCase{"priority: file_path over path",
                    {{"path", "/p"}, {"file_path", "/f"}, {"prompt", "x"}},
                    "/f"},
        SummaryCase{"pattern over query", {{"query", "q"}, {"pattern", "*.cpp"}}, "*.cpp"},
        SummaryCase{"file_path inside home", {{"file_path", "/home/ann/src/a.cpp"}}, "~/src/a.cpp"},
        SummaryCase{"path inside home", {{"path", "/home/ann/notes"}}, "~/notes"},
        SummaryCase{
            "only the name of home", {{"file_path", "/home/annex/a.cpp"}}, "/home/annex/a.cpp"},
        SummaryCase{"home itself", {{"file_path", "/home/ann"}}, "/home/ann"},
        SummaryCase{
            "home elsewhere in the path", {{"file_path", "/x/home/ann/a"}}, "/x/home/ann/a"},
        SummaryCase{"command keeps home", {{"command", "cat /home/ann/a"}}, "cat /home/ann/a"},
        SummaryCase{"other keys: first in code-point order",
                    {{"zeta", "last"}, {"Beta", "upper first"}, {"alpha", "lower"}},
                    "upper first"},
        SummaryCase{"other keys: non-strings and empties skipped",
                    {{"a", 1}, {"b", ""}, {"c", Json::array({"x"})}, {"d", "found"}},
                    "found"},
        SummaryCase{
            "other keys get no home abbreviation", {{"where", "/home/ann/a"}}, "/home/ann/a"},
        SummaryCase{"line feeds become blanks", {{"command", "a\nb\n\nc\r\n"}}, "a b  c\r "},
        SummaryCase{"nothing usable", {{"a", 1}, {"b", true}}, ""},
        SummaryCase{"250 characters with line feeds",
                    {{"command", repeat("abcd\n", 50)}},
                    repeat("abcd ", 39) + "abcd" + kEllipsis}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// The slash at the end of HOME must not be counted twice, or the path would fail to match or would
// lose the slash after "~".
TEST(ParseHook, HomeWithTrailingSlashStillAbbreviates) {
  ScopedEnv env("HOME", "/home/ann/");
  EXPECT_EQ(parse(permission({{"file_path", "/home/ann/a"}})), permissionHook("Bash", "~/a"));
}

struct LimitCase {
  const char* what;
  std::string text;
  std::string expected;
};

class TextLimit : public ::testing::TestWithParam<LimitCase> {};

// Each text is checked twice, directly and as a command inside a permission request, so the
// summary cannot drift from limitAgentText. A command is used because it gets no home abbreviation
// that could alter the text.
TEST_P(TextLimit, CutsAtTwoHundredUserPerceivedCharacters) {
  const LimitCase& c = GetParam();
  EXPECT_EQ(limitAgentText(c.text), c.expected) << c.what;
  // Measured in graphemes with the ellipsis included; a byte count would fail for Cyrillic text
  // that is within the limit.
  EXPECT_LE(graphemeCount(limitAgentText(c.text)), kAgentTextLimit) << c.what;
  // The same rule applies to the summary the watch shows.
  EXPECT_EQ(parse(permission({{"command", c.text}})), permissionHook("Bash", c.expected)) << c.what;
}

// The limit counts what a reader sees as one character. An accented "e" here is two code points,
// and the family is three emoji held together by two joiners, five code points in all. Flags are
// pairs of regional indicators, so a cut at an odd code point would leave half a flag at the end.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextLimit,
    ::testing::Values(
        LimitCase{"200 ascii stay", repeat("a", 200), repeat("a", 200)},
        LimitCase{"201 ascii cut", repeat("a", 201), repeat("a", 199) + kEllipsis},
        LimitCase{"200 cyrillic (400 bytes) stay", repeat("ж", 200), repeat("ж", 200)},
        LimitCase{"201 cyrillic cut by characters", repeat("ж", 201), repeat("ж", 199) + kEllipsis},
        LimitCase{"combining accents count with their letter", repeat("e\u0301", 200),
                  repeat("e\u0301", 200)},
        LimitCase{"combining accents are never split", repeat("e\u0301", 201),
                  repeat("e\u0301", 199) + kEllipsis},
        LimitCase{"family emoji is one character",
                  repeat("\U0001F468\u200D\U0001F469\u200D\U0001F467", 201),
                  repeat("\U0001F468\u200D\U0001F469\u200D\U0001F467", 199) + kEllipsis},
        LimitCase{"flags are one character each", repeat("\U0001F1EB\U0001F1F7", 205),
                  repeat("\U0001F1EB\U0001F1F7", 199) + kEllipsis}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// Markers go and the ends are trimmed, but the line break between the two lines stays, unlike in a
// permission summary. A missing or non-string message still gives a Finished hook, with empty
// text. The no-break space counts as white space, so the last message is empty too.
TEST(ParseHook, StopCleansTheLastMessage) {
  EXPECT_EQ(parse({{"hook_event_name", "Stop"},
                   {"last_assistant_message", "## Итог\n**Готово**: `make test` прошёл.\n"}}),
            AgentHook{AgentHook::Finished{"Итог\nГотово: make test прошёл."}});
  EXPECT_EQ(parse({{"hook_event_name", "Stop"}}), AgentHook{AgentHook::Finished{""}});
  EXPECT_EQ(parse({{"hook_event_name", "Stop"}, {"last_assistant_message", 3}}),
            AgentHook{AgentHook::Finished{""}});
  EXPECT_EQ(parse({{"hook_event_name", "Stop"}, {"last_assistant_message", " \n\t\u00A0 "}}),
            AgentHook{AgentHook::Finished{""}});
}

// The input must survive whole, extra keys included, because answerResponse later builds the
// updated input from these bytes. They are compared as parsed JSON, so spacing and key order do
// not matter.
TEST(ParseHook, QuestionToolCarriesTheWholeInput) {
  Json input = {{"questions", Json::array({{{"question", "Какой?"}}})}, {"extra", {1, 2}}};
  auto hook = parse({{"hook_event_name", "PermissionRequest"},
                     {"tool_name", "AskUserQuestion"},
                     {"tool_input", input}});
  // ASSERT stops the test here, since the following lines dereference the result.
  ASSERT_TRUE(hook);
  auto* question = std::get_if<AgentHook::Question>(&hook->value);
  ASSERT_NE(question, nullptr);
  EXPECT_EQ(Json::parse(toString(question->input)), input);
}

// Without an array under "questions" there is nothing to choose from, so the request becomes an
// ordinary permission and keeps the tool's name as its title.
TEST(ParseHook, QuestionToolWithoutQuestionsArrayIsAPermission) {
  for (Json input : {Json::object(), Json{{"questions", "which?"}}, Json{{"question", "x"}}}) {
    // Each non-empty input has one key with a string value, so its first value is also the
    // expected summary: "which?" for the second input.
    EXPECT_EQ(
        parse({{"hook_event_name", "PermissionRequest"},
               {"tool_name", "AskUserQuestion"},
               {"tool_input", input}}),
        permissionHook("AskUserQuestion", input.empty() ? "" : input.begin()->get<std::string>()))
        << input.dump();
  }
  // Only the exact tool name asks questions.
  EXPECT_TRUE(std::holds_alternative<AgentHook::Permission>(
      parse({{"hook_event_name", "PermissionRequest"},
             {"tool_name", "askuserquestion"},
             {"tool_input", {{"questions", Json::array()}}}})
          ->value));
}

struct CleanCase {
  const char* what;
  std::string message;
  std::string expected;
};

class CleanMessage : public ::testing::TestWithParam<CleanCase> {};

// The markers go first, then the white space at the ends, and the length limit is applied last.
TEST_P(CleanMessage, RemovesMarkersTrimsAndLimits) {
  const CleanCase& c = GetParam();
  EXPECT_EQ(cleanMessage(c.message), c.expected) << c.what;
}

// The order of the passes shows in the results. In "#*`*# x" the two stars are apart when "**" is
// removed; the backtick goes later and brings them together, so they stay, and dropping "# "
// leaves "#**x". "### " loses its last two hashes and the blank, not "# " alone, so one hash
// remains. "***a*" loses the first pair of stars and keeps the odd ones. In the final case 600
// characters shrink to 200, which needs no ellipsis.
INSTANTIATE_TEST_SUITE_P(
    Cases, CleanMessage,
    ::testing::Values(CleanCase{"bold and code", "**Готово**: тесты `ctest` прошли",
                                "Готово: тесты ctest прошли"},
                      CleanCase{"three hashes keep one", "### Итог", "#Итог"},
                      CleanCase{"two hashes", "## Итог", "Итог"},
                      CleanCase{"one hash", "# Итог", "Итог"},
                      CleanCase{"hash without blank stays", "#tag", "#tag"},
                      CleanCase{"odd stars", "***a*", "*a*"},
                      CleanCase{"passes run in order", "#*`*# x", "#**x"},
                      CleanCase{"code fence", "```\ncode\n```", "code"},
                      CleanCase{"white space only", " \n\t\r\n ", ""},
                      CleanCase{"inner line breaks kept", "  a\n\nb  ", "a\n\nb"},
                      CleanCase{"limit after cleaning", "**" + repeat("я", 250) + "**",
                                repeat("я", 199) + "\u2026"},
                      CleanCase{"markers do not count", repeat("**a", 200), repeat("a", 200)}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// The first question has two labels and the second three, so index 2 is valid for the second
// alone. The second has no header, and "other" is there to show that unrelated keys survive an
// answer.
Json twoQuestions() {
  return {
      {"questions", Json::array({{{"question", "Первый?"},
                                  {"header", "Один"},
                                  {"multiSelect", false},
                                  {"options", Json::array({{{"label", "A"}}, {{"label", "B"}}})}},
                                 {{"question", "Второй?"},
                                  {"multiSelect", true},
                                  {"options", Json::array({{{"label", "X"}, {"description", "x"}},
                                                           {{"label", "Y"}},
                                                           {{"label", "Z"}}})}}})},
      {"other", "kept"}};
}

TEST(ParseQuestions, ReadsEveryFieldWithItsFallback) {
  Json input = twoQuestions();
  // Wrong types fall back field by field. The label 2 becomes an empty string instead of being
  // dropped, so "ok" keeps index 1 and the choices still point at the right option.
  input["questions"].push_back({{"question", 1},
                                {"header", Json::array()},
                                {"multiSelect", "yes"},
                                {"options", Json::array({{{"label", 2}}, {{"label", "ok"}}})}});
  // One option that is not an object empties the whole list, though the one before it is usable;
  // options given as a string count as none.
  input["questions"].push_back({{"options", Json::array({{{"label", "a"}}, "b"})}});
  input["questions"].push_back({{"options", "a,b"}});
  const std::vector<AgentQuestion> expected = {
      {"Первый?", "Один", false, {"A", "B"}},
      {"Второй?", "", true, {"X", "Y", "Z"}},
      {"", "", false, {"", "ok"}},
      {"", "", false, {}},
      {"", "", false, {}},
  };
  EXPECT_EQ(parseQuestions(toBytes(input.dump())), expected);
}

// The last input holds one good question and a number: a single element that is not an object
// discards the whole list.
TEST(ParseQuestions, NothingUsableGivesAnEmptyList) {
  for (std::string input : {"", "nope", "[]", "{}", R"({"questions": {}})", R"({"questions": []})",
                            R"({"questions": [{"question": "a"}, 1]})"}) {
    EXPECT_TRUE(parseQuestions(toBytes(input)).empty()) << input;
  }
}

// Compared as parsed JSON, so key order is free. The allow decision carries no message.
TEST(PermissionResponse, AllowAndDeny) {
  EXPECT_EQ(Json::parse(toString(permissionResponse(true))),
            Json::parse(R"({"hookSpecificOutput": {"hookEventName": "PermissionRequest",
                             "decision": {"behavior": "allow"}}})"));
  EXPECT_EQ(Json::parse(toString(permissionResponse(false))),
            Json::parse(R"({"hookSpecificOutput": {"hookEventName": "PermissionRequest",
                             "decision": {"behavior": "deny",
                                          "message": "The user denied this from their watch."}}})"));
}

// Choices are option indices, one list per question: {1} picks "B", and {0, 2} picks "X" and "Z",
// joined as "X, Z". The answers replace any that were there, so the "old" entry must be gone,
// while the rest of the input is returned unchanged.
TEST(AnswerResponse, WritesTheChosenLabelsIntoTheInput) {
  Json input = twoQuestions();
  input["answers"] = {{"old", "value"}};
  auto body = answerResponse(toBytes(input.dump()), {{1}, {0, 2}});
  ASSERT_TRUE(body);
  Json updated = twoQuestions();
  updated["answers"] = {{"Первый?", "B"}, {"Второй?", "X, Z"}};
  EXPECT_EQ(Json::parse(toString(*body)),
            (Json{{"hookSpecificOutput",
                   {{"hookEventName", "PermissionRequest"},
                    {"decision", {{"behavior", "allow"}, {"updatedInput", updated}}}}}}));
}

TEST(AnswerResponse, KeepsTheOrderOfTheChoicesAndEmptyLabels) {
  Json input = {
      {"questions",
       Json::array({{{"question", "Q"},
                     {"options", Json::array({{{"label", ""}}, {{"x", 1}}, {{"label", "C"}}})}}})}};
  // The labels are "", "" (missing) and "C". Indices 2, 0, 1, 2 are written in that order, repeats
  // included, which gives "C, , , C"; nothing is sorted, merged or skipped.
  auto body = answerResponse(toBytes(input.dump()), {{2, 0, 1, 2}});
  ASSERT_TRUE(body);
  EXPECT_EQ(
      Json::parse(toString(*body))["hookSpecificOutput"]["decision"]["updatedInput"]["answers"],
      (Json{{"Q", "C, , , C"}}));
}

// Answers are keyed by the question's text, so two questions with the same text share one entry
// and the later write, "b", remains.
TEST(AnswerResponse, ALaterQuestionWithTheSameTextWins) {
  Json input = {{"questions", Json::array({{{"question", "Q"}, {"options", {{{"label", "a"}}}}},
                                           {{"question", "Q"}, {"options", {{{"label", "b"}}}}}})}};
  auto body = answerResponse(toBytes(input.dump()), {{0}, {0}});
  ASSERT_TRUE(body);
  EXPECT_EQ(
      Json::parse(toString(*body))["hookSpecificOutput"]["decision"]["updatedInput"]["answers"],
      (Json{{"Q", "b"}}));
}

struct RefusalCase {
  const char* what;
  std::string input;
  std::vector<std::vector<int64_t>> choices;
};

class AnswerRefusal : public ::testing::TestWithParam<RefusalCase> {};

// One bad part voids the whole answer, even when the other choices are valid. The caller gets
// nullopt, never a body with some questions left out.
TEST_P(AnswerRefusal, GivesNoPartialAnswer) {
  const RefusalCase& c = GetParam();
  EXPECT_EQ(answerResponse(toBytes(c.input), c.choices), std::nullopt) << c.what;
}

// Valid input, used where the choices alone are at fault.
const std::string kTwo = twoQuestions().dump();

// The second question has three labels, so 3 is the first index out of range. The huge index is 2
// to the power 40, whose low 32 bits are zero: narrowed to 32 bits before the range check it would
// pass as option 0. Options that are plain strings offer no labels, so even index 0 is refused. A
// question without text is refused here, although parseQuestions reads it with an empty text,
// because the text is the key of the answer.
INSTANTIATE_TEST_SUITE_P(
    Cases, AnswerRefusal,
    ::testing::Values(
        RefusalCase{"not json", "{", {{0}}}, RefusalCase{"not an object", "[]", {{0}}},
        RefusalCase{"no questions", R"({"q": []})", {{0}}},
        RefusalCase{"questions not an array", R"({"questions": {"question": "a"}})", {{0}}},
        RefusalCase{"a question not an object",
                    R"({"questions": [{"question": "a", "options": [{"label": "x"}]}, 3]})",
                    {{0}, {0}}},
        RefusalCase{"fewer choice lists", kTwo, {{1}}},
        RefusalCase{"more choice lists", kTwo, {{1}, {0}, {0}}},
        RefusalCase{"no choice lists at all", kTwo, {}},
        RefusalCase{"empty choice list",
                    R"({"questions": [{"question": "a", "options": [{"label": "x"}]}]})",
                    {{}}},
        RefusalCase{"second list empty", kTwo, {{1}, {}}},
        RefusalCase{"negative index", kTwo, {{-1}, {0}}},
        RefusalCase{"index at the label count", kTwo, {{1}, {0, 3}}},
        RefusalCase{"huge index", kTwo, {{1}, {int64_t{1} << 40}}},
        RefusalCase{"options not objects",
                    R"({"questions": [{"question": "a", "options": ["x"]}]})",
                    {{0}}},
        RefusalCase{
            "question without text", R"({"questions": [{"options": [{"label": "x"}]}]})", {{0}}},
        RefusalCase{"question text not a string",
                    R"({"questions": [{"question": 7, "options": [{"label": "x"}]}]})",
                    {{0}}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// The object and two arrays make three levels. In the third line the escaped quote does not end
// the string, so the brackets after it still do not count and the depth is 1. In the last, each
// closing bracket lowers the count again, so siblings do not add up; the check looks at depth
// alone and accepts text that is not one JSON value.
TEST(JsonNesting, CountsBracketsOutsideStrings) {
  EXPECT_TRUE(jsonNestingWithin(R"({"a": [[1]]})", 3));
  EXPECT_FALSE(jsonNestingWithin(R"({"a": [[1]]})", 2));
  EXPECT_TRUE(jsonNestingWithin(R"({"a": "[[[[[\"[[["})", 1));
  EXPECT_TRUE(jsonNestingWithin(R"([1] [2] [3])", 1));
}

}  // namespace
}  // namespace quorell
