#include "ui/pairing_prompt_model.hpp"

#include <gtest/gtest.h>

namespace quorell {
namespace {

class PairingPromptModelTest : public ::testing::Test {
 protected:
  std::vector<bool> answers_;
  std::vector<uint64_t> answered_;  // the pairing each answer was for
  // The callback appends to both vectors, so equal indexes belong to the same answer. They are
  // declared before the prompt and therefore outlive it.
  PairingPromptModel prompt_{[this](uint64_t pairing, bool accept) {
    answered_.push_back(pairing);
    answers_.push_back(accept);
  }};
};

TEST_F(PairingPromptModelTest, AskingShowsTheDeviceAndTheCode) {
  EXPECT_EQ(prompt_.state(), PairingPromptModel::State::hidden);
  EXPECT_TRUE(prompt_.show(PairingHost::Prompt{"Часы Анны", "123 456"}));
  EXPECT_EQ(prompt_.state(), PairingPromptModel::State::asking);
  EXPECT_EQ(prompt_.view(),
            (PairingPromptView{"Подключить «Часы Анны»?", "123 456", "Код 123 456",
                               "Подключайте, только если на устройстве такой же код.", true}));
}

TEST_F(PairingPromptModelTest, AcceptingWaitsForTheDeviceAndAcceptsOnlyOnce) {
  prompt_.show(PairingHost::Prompt{"Часы", "000 111"});
  prompt_.accept();
  EXPECT_EQ(prompt_.state(), PairingPromptModel::State::waiting);
  EXPECT_EQ(prompt_.view().hint, "Подтвердите код на устройстве.");
  EXPECT_FALSE(prompt_.view().acceptEnabled);
  prompt_.accept();  // the disabled button: nothing more goes to the pairing host
  EXPECT_EQ(answers_, std::vector<bool>{true});
  EXPECT_FALSE(prompt_.show(std::nullopt));
  EXPECT_EQ(prompt_.state(), PairingPromptModel::State::hidden);
}

TEST_F(PairingPromptModelTest, RefusingHidesAtOnceFromEitherState) {
  prompt_.show(PairingHost::Prompt{"Часы", "000 111"});
  prompt_.refuse();
  EXPECT_EQ(prompt_.state(), PairingPromptModel::State::hidden);
  prompt_.refuse();  // hidden: no second answer
  prompt_.show(PairingHost::Prompt{"Часы", "000 111"});
  prompt_.accept();
  // Refusing is still possible while waiting for the device, so one pairing can send true and then
  // false.
  prompt_.refuse();
  EXPECT_EQ(prompt_.state(), PairingPromptModel::State::hidden);
  EXPECT_EQ(answers_, (std::vector<bool>{false, true, false}));
  prompt_.accept();  // hidden: nothing
  EXPECT_EQ(answers_.size(), 3u);
}

TEST_F(PairingPromptModelTest, ASecondPromptStartsAskingAfresh) {
  // The third value identifies the pairing and comes back with the answer. The second prompt
  // arrives while the first is waiting, and must enable the accept button again.
  prompt_.show(PairingHost::Prompt{"Часы", "000 111", 1});
  prompt_.accept();
  EXPECT_TRUE(prompt_.show(PairingHost::Prompt{"Часы", "222 333", 2}));
  EXPECT_EQ(prompt_.state(), PairingPromptModel::State::asking);
  EXPECT_TRUE(prompt_.view().acceptEnabled);
  EXPECT_EQ(prompt_.view().code, "222 333");
  EXPECT_EQ(prompt_.view().hint, PairingPromptModel::kAskingHint);
  prompt_.accept();
  EXPECT_EQ(answers_, (std::vector<bool>{true, true}));
  // Each answer names the pairing whose code was on the screen.
  EXPECT_EQ(answered_, (std::vector<uint64_t>{1, 2}));
}

struct PromptNoticeCase {
  PairingHost::Prompt prompt;
  PromptNotice notice;
};

class PairingPromptNoticeTest : public ::testing::TestWithParam<PromptNoticeCase> {};

TEST_P(PairingPromptNoticeTest, TheNoticeRepeatsTheTitleAndTheCodeToCompare) {
  PairingPromptModel prompt{nullptr};
  prompt.show(GetParam().prompt);
  EXPECT_EQ(prompt.notice(), GetParam().notice);
  // The notice only asks, whatever the window shows meanwhile.
  prompt.accept();
  EXPECT_EQ(prompt.notice(), GetParam().notice);
}

INSTANTIATE_TEST_SUITE_P(
    Prompts, PairingPromptNoticeTest,
    ::testing::Values(
        PromptNoticeCase{{"Часы Анны", "123 456"},
                         {"Подключить «Часы Анны»?",
                          "Код 123 456. Подключайте, только если на устройстве такой же код."}},
        // The device's name is given as it came: the notifier escapes where the server reads
        // markup.
        PromptNoticeCase{{"<b>Часы</b> & co", "000 111"},
                         {"Подключить «<b>Часы</b> & co»?",
                          "Код 000 111. Подключайте, только если на устройстве такой же код."}},
        PromptNoticeCase{{"", "999 000"},
                         {"Подключить «»?",
                          "Код 999 000. Подключайте, только если на устройстве такой же код."}}));

// Every character one unit wide, so a line's width is its count of characters.
int counted(const std::string& text) {
  int count = 0;
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  return count;
}

struct TitleCase {
  const char* name;
  int room;
  std::vector<std::string> lines;
};

TEST(PairingPromptTitle, WrapsToTwoLinesAndKeepsTheClosingMark) {
  const TitleCase cases[] = {
      {"Часы", 30, {"Подключить «Часы»?"}},
      {"Часы Анны", 12, {"Подключить", "«Часы Анны»?"}},
      // The longest name a device can give shows whole in two lines.
      {"Очень-очень длинное имя часов Анны Петро", 30,
       {"Подключить «Очень-очень", "длинное имя часов Анны Петро»?"}},
      // Too long for two lines: cut before "»?".
      {"Очень-очень длинное имя часов Анны Петро", 24,
       {"Подключить «Очень-очень", "длинное имя часов Анн…»?"}},
      // One word wider than a line fills the first line and breaks inside.
      {"ABCDEFGHIJKLMNOPQRST", 18, {"Подключить «ABCDEF", "GHIJKLMNOPQRST»?"}},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", 16, {"Подключить «ABCD", "EFGHIJKLMNOPQ…»?"}},
      // A word that fits a line of its own goes there whole.
      {"ABCDEFG", 10, {"Подключить", "«ABCDEFG»?"}},
      // Narrower than the first word: it breaks inside too.
      {"Часы", 6, {"Подклю", "чит…»?"}},
  };
  for (const auto& c : cases) {
    const std::string title = std::string("Подключить «") + c.name + "»?";
    const auto lines = PairingPromptModel::titleLines(title, c.room, counted);
    EXPECT_EQ(lines, c.lines) << c.name << " in " << c.room;
    EXPECT_LE(lines.size(), 2u);
    for (const auto& line : lines) EXPECT_LE(counted(line), c.room) << line;
    EXPECT_TRUE(lines.back().ends_with("»?")) << c.name;
  }
}

}  // namespace
}  // namespace quorell
