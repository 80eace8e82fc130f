// The pairing prompt's window on the offscreen platform: keys, buttons, states and beeps.
#include "ui/widgets/pairing_window.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QImage>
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
  // Drawn as text, the title is at most two lines of ordinary height, the name whole.
  EXPECT_LT(title->sizeHint().height(), 3 * title->fontMetrics().height());
  EXPECT_EQ(QString(title->text()).replace('\n', ' '), title->accessibleName());
  EXPECT_EQ(window_.panel()->width(), PairingWindow::kWidth);
  QLabel* code = labelWith("123 456");
  ASSERT_NE(code, nullptr);
  EXPECT_GE(code->height(), code->sizeHint().height());
}

// A long name wraps to two lines within the panel and keeps its closing "»?"; the longest name
// a device can give (40 characters) shows whole.
TEST_F(PairingWindowTest, ALongNameWrapsToTwoLinesAndKeepsItsEnd) {
  struct Case {
    std::string name;
    bool whole;
  };
  const Case cases[] = {
      {"Очень-очень длинное имя часов Анны Петро", true},
      {"Часы_Анны_Петровны_Ивановой_из_Москвы_01", true},
      {"ЩЩЩЩЩЩЩЩЩЩЩЩЩЩЩЩЩЩЩЩЩЩЩЩЩЩЩЩЩЩЩЩЩЩЩЩЩЩЩЩЩЩЩЩЩЩЩЩЩЩЩЩЩЩЩЩЩЩЩЩ", false},
  };
  for (const auto& c : cases) {
    window_.show(PairingHost::Prompt{c.name, "123 456", 1});
    auto* title = window_.panel()->findChild<QLabel*>("promptTitle");
    ASSERT_NE(title, nullptr);
    QApplication::processEvents();
    const QStringList lines = title->text().split('\n');
    EXPECT_LE(lines.size(), 2) << c.name;
    EXPECT_TRUE(lines.back().endsWith(QString::fromUtf8("»?"))) << c.name;
    const int room = title->contentsRect().width();
    for (const auto& line : lines) {
      EXPECT_LE(title->fontMetrics().horizontalAdvance(line), room) << line.toStdString();
    }
    EXPECT_GE(title->height(), title->sizeHint().height()) << c.name;
    EXPECT_TRUE(
        QString(title->text()).remove('\n').contains(QString::fromStdString(c.name).left(20)))
        << title->text().toStdString();
    if (c.whole) {
      EXPECT_TRUE(QString(title->text())
                      .remove('\n')
                      .remove(' ')
                      .contains(QString::fromStdString(c.name).remove(' ')))
          << title->text().toStdString();
    }
    EXPECT_EQ(window_.panel()->width(), PairingWindow::kWidth);
    const QString folder = QString(QUORELL_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    window_.panel()->grab().save(folder + "/pairing_long_name_" + QString::number(&c - cases) +
                                 ".png");
  }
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

// The user clicks the prompt to answer with the keys: wherever the click lands (margin, a
// label, the selectable code) the prompt becomes the active window, then Return and Escape work.
TEST_F(PairingWindowTest, AClickAnywhereGivesItTheKeyboard) {
  struct Case {
    const char* where;
    std::function<QWidget*()> target;
    QPoint at;  // in the target; null for its centre
  };
  const std::vector<Case> cases = {
      {"margin", [this] { return window_.panel(); }, QPoint(6, 6)},
      {"title", [this] { return static_cast<QWidget*>(window_.panel()->findChild<QLabel*>("promptTitle")); }, {}},
      {"code", [this] { return static_cast<QWidget*>(labelWith("123 456")); }, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    QWidget elsewhere;  // the window the user was typing in
    elsewhere.resize(200, 100);
    elsewhere.show();
    elsewhere.activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return elsewhere.isActiveWindow(); }));
    answers_.clear();
    window_.show(PairingHost::Prompt{"Часы", "123 456"});
    QWidget* panel = window_.panel();
    ASSERT_NE(panel, nullptr);
    elsewhere.activateWindow();  // showing it must not have moved the keyboard; put it back if it did
    ASSERT_TRUE(QTest::qWaitFor([&] { return elsewhere.isActiveWindow(); }));
    QWidget* target = c.target();
    ASSERT_NE(target, nullptr);
    QTest::mouseClick(target, Qt::LeftButton, {}, c.at.isNull() ? target->rect().center() : c.at);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->isActiveWindow(); }));
    EXPECT_TRUE(answers_.empty());
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : panel, Qt::Key_Escape);
    EXPECT_EQ(answers_, std::vector<bool>{false});
    settle();
  }
}

// Frameless, in the same grey as the window behind it, the prompt would read as part of that
// window: it has its own shade and a border that differs from both.
TEST_F(PairingWindowTest, TheFrameSetsItOffFromTheWindowBehind) {
  window_.show(PairingHost::Prompt{"Часы Анны", "123 456"});
  QWidget* panel = window_.panel();
  const QImage picture = panel->grab().toImage();
  const qreal ratio = panel->devicePixelRatio();
  const int w = picture.width(), h = picture.height();
  const QColor behind = panel->palette().color(QPalette::Window);
  const QColor inside = picture.pixelColor(int(8 * ratio), h / 2);
  EXPECT_NE(inside.rgb(), behind.rgb());
  const std::vector<std::pair<const char*, QPoint>> edges = {
      {"left", {0, h / 2}}, {"right", {w - 1, h / 2}}, {"top", {w / 2, 0}}, {"bottom", {w / 2, h - 1}}};
  for (const auto& [edge, at] : edges) {
    const QColor border = picture.pixelColor(at);
    EXPECT_NE(border.rgb(), inside.rgb()) << edge;
    EXPECT_NE(border.rgb(), behind.rgb()) << edge;
  }
  const QString folder = QString(QUORELL_SCREENSHOT_DIR);
  ASSERT_TRUE(QDir().mkpath(folder));
  EXPECT_TRUE(picture.save(folder + "/pairing_prompt.png"));
}

}  // namespace
}  // namespace quorell
