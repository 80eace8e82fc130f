// The simulator's answers to agent events: choice words, the automatic modes and the printed text.
#include "device/agent_answers.hpp"

#include <gtest/gtest.h>

namespace quorell::device {
namespace {

// Each word holds the option indexes for one question, split at commas: "0,2" gives {0, 2}. Order
// and repeats are kept, as in "3,3,0". No words at all is a valid, empty result, distinct from the
// nullopt that marks bad input.
TEST(ParseChoices, OneWordPerQuestion) {
  EXPECT_EQ(parseChoices({"1", "0,2"}), (Choices{{1}, {0, 2}}));
  EXPECT_EQ(parseChoices({"3,3,0"}), (Choices{{3, 3, 0}}));
  EXPECT_EQ(parseChoices({}), Choices{});
  // One bad word rejects the whole list, as {"1", "a"} shows. Empty items, signs, spaces, hex and
  // numbers too large to hold are refused rather than skipped or cut short.
  for (std::vector<std::string> bad :
       std::vector<std::vector<std::string>>{{""},
                                             {"1,"},
                                             {",1"},
                                             {"-1"},
                                             {"1", "a"},
                                             {"1.5"},
                                             {"0x1"},
                                             {"99999999999999999999"},
                                             {"1 2"}}) {
    EXPECT_EQ(parseChoices(bad), std::nullopt) << bad[0];
  }
}

TEST(ParseAutoAnswer, ThreeModes) {
  EXPECT_EQ(parseAutoAnswer("allow"), (AutoAnswer{AutoAnswer::Mode::allow, {}}));
  EXPECT_EQ(parseAutoAnswer("deny"), (AutoAnswer{AutoAnswer::Mode::deny, {}}));
  // After "answer:" a slash separates questions and a comma separates options, so "1/0,2" picks
  // option 1 for the first question and options 0 and 2 for the second.
  EXPECT_EQ(parseAutoAnswer("answer:1/0,2"), (AutoAnswer{AutoAnswer::Mode::answer, {{1}, {0, 2}}}));
  EXPECT_EQ(parseAutoAnswer("answer:2"), (AutoAnswer{AutoAnswer::Mode::answer, {{2}}}));
  // Mode words are case-sensitive, and the answer mode needs a non-empty word for each question,
  // so "1//2" fails on its middle one.
  for (const char* bad : {"", "Allow", "answer", "answer:", "answer:1//2", "answer:x", "yes"}) {
    EXPECT_EQ(parseAutoAnswer(bad), std::nullopt) << bad;
  }
}

// The first question takes one option and has a header; the second takes several and has an empty
// header, so the printed text below covers both forms.
const std::string kTwoQuestions =
    encodeAgentQuestions({{"Язык?", "Язык", false, {"C++", "Rust"}},
                          {"Что проверить?", "", true, {"тесты", "сборку", "стиль"}}});

struct AutoCase {
  const char* what;
  AgentEvent event;
  std::string mode;
  // Empty when the event calls for no reply at all, which differs from a reply that denies.
  std::optional<AgentReply> expected;
};

class AutoReplies : public ::testing::TestWithParam<AutoCase> {};

TEST_P(AutoReplies, FitTheEventAndTheMode) {
  const AutoCase& c = GetParam();
  // The parsed mode is dereferenced unchecked, so each case must use a mode string that
  // parseAutoAnswer accepts.
  EXPECT_EQ(autoReply(c.event, *parseAutoAnswer(c.mode)), c.expected) << c.what;
}

using Kind = AgentEvent::Kind;
// A reply repeats the id of its event. Choices accompany only an accepted question: "allow" takes
// option 0 of each question, while the answer mode sends its own indexes. A permission has nothing
// to choose, so there the answer mode simply allows. Finished and closed events get no reply in
// either mode tried.
INSTANTIATE_TEST_SUITE_P(
    Cases, AutoReplies,
    ::testing::Values(
        AutoCase{"permission allowed",
                 {4, Kind::permission, "Bash", "ls"},
                 "allow",
                 AgentReply{4, true, std::nullopt}},
        AutoCase{"permission denied",
                 {4, Kind::permission, "Bash", "ls"},
                 "deny",
                 AgentReply{4, false, std::nullopt}},
        AutoCase{"permission in answer mode is allowed",
                 {4, Kind::permission, "Bash", "ls"},
                 "answer:1",
                 AgentReply{4, true, std::nullopt}},
        AutoCase{"question allowed takes first options",
                 {9, Kind::question, "Claude спрашивает", kTwoQuestions},
                 "allow",
                 AgentReply{9, true, Choices{{0}, {0}}}},
        AutoCase{"question denied has no choices",
                 {9, Kind::question, "", kTwoQuestions},
                 "deny",
                 AgentReply{9, false, std::nullopt}},
        AutoCase{"question answered as told",
                 {9, Kind::question, "", kTwoQuestions},
                 "answer:1/0,2",
                 AgentReply{9, true, Choices{{1}, {0, 2}}}},
        AutoCase{"finished needs nothing",
                 {1, Kind::finished, "Claude", "Готово"},
                 "allow",
                 std::nullopt},
        AutoCase{"closed needs nothing", {1, Kind::closed, "", ""}, "answer:0", std::nullopt}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(DescribeAgentEvent, ShowsQuestionsWithNumberedOptions) {
  // Questions count from 1 but options from 0, so the printed option numbers are the ones to type
  // in an answer: "1/0,2" here means Rust, then тесты and стиль. An empty header leaves out its
  // brackets.
  EXPECT_EQ(describeAgentEvent({9, Kind::question, "Claude спрашивает", kTwoQuestions}),
            "Событие агента #9 (вопрос): Claude спрашивает\n"
            "  1. Язык? [Язык]\n"
            "     0) C++\n"
            "     1) Rust\n"
            "  2. Что проверить? (можно несколько)\n"
            "     0) тесты\n"
            "     1) сборку\n"
            "     2) стиль\n");
  EXPECT_EQ(describeAgentEvent({2, Kind::permission, "Bash", "make test"}),
            "Событие агента #2 (разрешение): Bash\n  make test\n");
  // An empty title still leaves the space after the colon, and an empty text adds no second line.
  EXPECT_EQ(describeAgentEvent({3, Kind::closed, "", ""}), "Событие агента #3 (закрыто): \n");
  // A question text that is not the questions' JSON is shown as it is.
  EXPECT_EQ(describeAgentEvent({5, Kind::question, "Q", "oops"}),
            "Событие агента #5 (вопрос): Q\n  oops\n");
}

TEST(DescribeAgentReply, SaysWhatIsSent) {
  EXPECT_EQ(describeAgentReply({1, true, std::nullopt}), "Ответ на событие #1: разрешить");
  EXPECT_EQ(describeAgentReply({1, false, std::nullopt}), "Ответ на событие #1: запретить");
  // Choices take the place of the word for allowing and are written in the form parseChoices
  // reads, with commas inside a question and a space between questions.
  EXPECT_EQ(describeAgentReply({7, true, Choices{{1}, {0, 2}}}),
            "Ответ на событие #7: выбор 1 0,2");
}

}  // namespace
}  // namespace quorell::device
