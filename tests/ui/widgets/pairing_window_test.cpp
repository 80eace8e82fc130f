// The pairing prompt's window on the offscreen platform: keys, buttons, states and beeps.
#include "ui/widgets/pairing_window.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>

namespace quorell {
namespace {

class PairingWindowTest : public ::testing::Test {
 protected:
  std::vector<bool> answers_;
  int beeps_ = 0;
  PairingWindow window_{[this](uint64_t, bool accept) { answers_.push_back(accept); },
                        [this] { ++beeps_; }};

  QPushButton* button(const char* text) {
    for (auto* b : window_.panel()->findChildren<QPushButton*>()) {
      if (b->text() == QString::fromUtf8(text)) return b;
    }
    return nullptr;
  }
  QLabel* labelWith(const QString& text) {
    for (auto* l : window_.panel()->findChildren<QLabel*>()) {
      if (l->text() == text) return l;
    }
    return nullptr;
  }
  // Lets deferred deletions run.
  void settle() { QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
};

TEST_F(PairingWindowTest, ShowsTheCodeCentredWithoutTakingTheFocusAndBeeps) {
  window_.show(PairingHost::Prompt{"Часы Анны", "123 456"});
  QWidget* panel = window_.panel();
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(panel->isVisible());
  EXPECT_EQ(panel->width(), 360);
  EXPECT_GE(panel->height(), 220);
  EXPECT_TRUE(panel->testAttribute(Qt::WA_ShowWithoutActivating));
  EXPECT_TRUE(panel->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(panel->windowType(), Qt::Tool);
  EXPECT_EQ(beeps_, 1);
  ASSERT_NE(labelWith("Подключить «Часы Анны»?"), nullptr);
  QLabel* code = labelWith("123 456");
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(code->accessibleName(), "Код 123 456");
  EXPECT_TRUE(code->textInteractionFlags() & Qt::TextSelectableByMouse);
  EXPECT_NE(labelWith("Подключайте, только если на устройстве такой же код."), nullptr);
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  // QRect's centre rounds down, so an exact centring can sit one pixel off it.
  EXPECT_LE((panel->geometry().center() - screen.center()).manhattanLength(), 2);
}

// A name that is markup would draw a large fake code over the real one if Qt read it as rich
// text; it is shown as the characters it is.
TEST_F(PairingWindowTest, ANameThatIsMarkupIsShownAsPlainText) {
  const std::string name = "<h1 style=color:red>Код 111 111</h1><!--";
  window_.show(PairingHost::Prompt{name, "123 456", 1});
  auto* title = window_.panel()->findChild<QLabel*>("promptTitle");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->textFormat(), Qt::PlainText);
  EXPECT_EQ(title->accessibleName(), QString::fromStdString("Подключить «" + name + "»?"));
  // Drawn as text, the title is one line of ordinary height.
  EXPECT_LT(title->sizeHint().height(), 2 * title->fontMetrics().height() + 4);
  // A name this long is cut to the panel's width, so the panel keeps its width and the code
  // below it is drawn whole.
  EXPECT_TRUE(title->text().startsWith(QString::fromUtf8("Подключить «<h1")));
  EXPECT_TRUE(title->text().endsWith(QChar(0x2026)));
  EXPECT_EQ(window_.panel()->width(), PairingWindow::kWidth);
  QLabel* code = labelWith("123 456");
  ASSERT_NE(code, nullptr);
  EXPECT_GE(code->height(), code->sizeHint().height());
}

TEST_F(PairingWindowTest, ReturnAcceptsOnceAndTheWindowWaitsForTheDevice) {
  window_.show(PairingHost::Prompt{"Часы", "000 111"});
  QTest::keyClick(window_.panel(), Qt::Key_Return);
  EXPECT_EQ(answers_, std::vector<bool>{true});
  ASSERT_NE(window_.panel(), nullptr);
  EXPECT_FALSE(button("Подключить")->isEnabled());
  EXPECT_NE(labelWith("Подтвердите код на устройстве."), nullptr);
  QTest::keyClick(window_.panel(), Qt::Key_Return);  // disabled: no second answer
  EXPECT_EQ(answers_, std::vector<bool>{true});
  window_.show(std::nullopt);  // the pairing host ended the pairing
  EXPECT_EQ(window_.panel(), nullptr);
  settle();
}

TEST_F(PairingWindowTest, EscapeRefusesAndClosesAtOnce) {
  window_.show(PairingHost::Prompt{"Часы", "000 111"});
  QPointer<QWidget> panel = window_.panel();
  QTest::keyClick(panel, Qt::Key_Escape);
  EXPECT_EQ(answers_, std::vector<bool>{false});
  EXPECT_EQ(window_.panel(), nullptr);
  settle();
  EXPECT_TRUE(panel.isNull());
}

TEST_F(PairingWindowTest, ASecondPromptResetsTheOpenWindowInPlaceAndBeepsAgain) {
  window_.show(PairingHost::Prompt{"Часы", "000 111"});
  QWidget* panel = window_.panel();
  panel->move(panel->pos() + QPoint(40, 30));
  const QPoint moved = panel->pos();
  button("Подключить")->click();
  window_.show(PairingHost::Prompt{"Часы", "222 333"});
  EXPECT_EQ(window_.panel(), panel);
  EXPECT_EQ(panel->pos(), moved);
  EXPECT_EQ(beeps_, 2);
  EXPECT_TRUE(button("Подключить")->isEnabled());
  EXPECT_NE(labelWith("222 333"), nullptr);
  EXPECT_NE(labelWith("Подключайте, только если на устройстве такой же код."), nullptr);
  button("Подключить")->click();
  EXPECT_EQ(answers_, (std::vector<bool>{true, true}));
}

}  // namespace
}  // namespace quorell
