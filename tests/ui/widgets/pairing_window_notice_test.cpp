// The pairing prompt's window with a desktop notification beside it: the notice is up exactly
// while the prompt asks, and an answer on it acts as the window's own buttons do.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include "ui/widgets/pairing_window.hpp"

namespace quorell {
namespace {

// Records what the window asks of it as "show <summary> | <body>" and "withdraw", and keeps
// every notice's answer so that a test can also give one late.
class RecordingPromptNotifier final : public PromptNotifier {
 public:
  void show(const PromptNotice& notice, std::function<void(bool)> answer) override {
    calls.push_back("show " + notice.summary + " | " + notice.body);
    answers_.push_back(std::move(answer));
  }
  void withdraw() override { calls.push_back("withdraw"); }
  // The user's click on the newest notice, as the notifier reports it.
  void answer(bool accept) { answerNotice(answers_.size() - 1, accept); }
  // A click on the `index`th notice shown (counting from 0).
  void answerNotice(size_t index, bool accept) {
    ASSERT_LT(index, answers_.size()) << "no such notice";
    answers_[index](accept);
  }

  std::vector<std::string> calls;

 private:
  std::vector<std::function<void(bool)>> answers_;
};

const std::string kNoticeOfWatch =
    "show Подключить «Часы»? | Код 000 111. Подключайте, только если на устройстве такой же код.";
const std::string kNoticeOfSecond =
    "show Подключить «Часы»? | Код 222 333. Подключайте, только если на устройстве такой же код.";

class PairingWindowNoticeTest : public ::testing::Test {
 protected:
  QPushButton* noticeButton(const char* text) {
    for (auto* b : window_.panel()->findChildren<QPushButton*>()) {
      if (b->text() == QString::fromUtf8(text)) return b;
    }
    return nullptr;
  }
  void settleNotice() { QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

  using Calls = std::vector<std::string>;
  std::vector<bool> answers_;
  RecordingPromptNotifier notifier_;
  PairingWindow window_{[this](uint64_t, bool accept) { answers_.push_back(accept); }, nullptr,
                        &notifier_};
};

TEST_F(PairingWindowNoticeTest, TheNoticeIsShownWithThePromptAndWithdrawnWhenTheWindowIsAnswered) {
  struct Case {
    const char* how;
    std::function<void()> answer;
    std::vector<bool> answers;
  };
  const std::vector<Case> cases = {
      {"accept clicked", [this] { noticeButton("Подключить")->click(); }, {true}},
      {"refuse clicked", [this] { noticeButton("Отклонить")->click(); }, {false}},
      {"escape", [this] { QTest::keyClick(window_.panel(), Qt::Key_Escape); }, {false}},
      {"hidden by the pairing host", [this] { window_.show(std::nullopt); }, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    notifier_.calls.clear();
    answers_.clear();
    window_.show(PairingHost::Prompt{"Часы", "000 111", 1});
    EXPECT_EQ(notifier_.calls, Calls{kNoticeOfWatch});
    c.answer();
    EXPECT_EQ(answers_, c.answers);
    EXPECT_EQ(notifier_.calls, (Calls{kNoticeOfWatch, "withdraw"}));
    // A click on the notice that crossed the withdrawal answers nothing more (a refusal would
    // still act on a window that waits for the device).
    notifier_.answer(false);
    EXPECT_EQ(answers_, c.answers);
    // Whatever follows for this prompt (the host ending it, the window going) asks nothing
    // more of the notifier.
    window_.show(std::nullopt);
    settleNotice();
    EXPECT_EQ(notifier_.calls, (Calls{kNoticeOfWatch, "withdraw"}));
  }
}

TEST_F(PairingWindowNoticeTest, ANewPromptReplacesTheNoticeAndAnOldAnswerIsDropped) {
  window_.show(PairingHost::Prompt{"Часы", "000 111", 1});
  window_.show(PairingHost::Prompt{"Часы", "222 333", 2});
  // Replaced in place, not taken down and put up again.
  EXPECT_EQ(notifier_.calls, (Calls{kNoticeOfWatch, kNoticeOfSecond}));
  // A click on the first notice would answer for a code the user did not read.
  notifier_.answerNotice(0, true);
  EXPECT_EQ(answers_, std::vector<bool>{});
  EXPECT_EQ(window_.model().state(), PairingPromptModel::State::asking);
  notifier_.answerNotice(1, true);
  EXPECT_EQ(answers_, std::vector<bool>{true});
  EXPECT_EQ(window_.model().state(), PairingPromptModel::State::waiting);
}

TEST_F(PairingWindowNoticeTest, AcceptingOnTheNoticeMovesTheWindowToWaiting) {
  window_.show(PairingHost::Prompt{"Часы", "000 111", 1});
  notifier_.answer(true);
  EXPECT_EQ(answers_, std::vector<bool>{true});
  ASSERT_NE(window_.panel(), nullptr);
  EXPECT_EQ(window_.model().state(), PairingPromptModel::State::waiting);
  EXPECT_FALSE(noticeButton("Подключить")->isEnabled());
  // The notifier took its notice down with the answer: nothing to withdraw, now or later.
  EXPECT_EQ(notifier_.calls, Calls{kNoticeOfWatch});
  noticeButton("Отклонить")->click();
  EXPECT_EQ(answers_, (std::vector<bool>{true, false}));
  EXPECT_EQ(notifier_.calls, Calls{kNoticeOfWatch});
  settleNotice();
}

TEST_F(PairingWindowNoticeTest, RefusingOnTheNoticeHidesTheWindow) {
  window_.show(PairingHost::Prompt{"Часы", "000 111", 1});
  notifier_.answer(false);
  EXPECT_EQ(answers_, std::vector<bool>{false});
  EXPECT_EQ(window_.panel(), nullptr);
  EXPECT_EQ(window_.model().state(), PairingPromptModel::State::hidden);
  EXPECT_EQ(notifier_.calls, Calls{kNoticeOfWatch});
  settleNotice();
}

}  // namespace
}  // namespace quorell
