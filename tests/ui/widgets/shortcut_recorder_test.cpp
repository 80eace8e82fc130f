// Recording shortcuts with the key-cap button on the offscreen platform.
#include "ui/widgets/shortcut_recorder.hpp"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "ui/widgets/key_cap.hpp"

namespace quorell {
namespace {

// Drives a ShortcutRecorder inside a real dialog, next to a line edit that holds the focus and a
// default button, to check what gets recorded and where keys go. Each fixture test starts
// recording with a click, sends keys to the focused widget and reads the result from the callback
// logs, the key cap and the field's text. An empty field shows that recording swallowed the keys;
// typed letters show that it had ended. A table at the end checks the key code fallback without
// any widget.
class ShortcutRecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dialog_ = std::make_unique<QDialog>();
    auto* layout = new QVBoxLayout(dialog_.get());
    field_ = new QLineEdit(dialog_.get());
    recorder_ = new ShortcutRecorder(dialog_.get());
    ok_ = new QPushButton("OK", dialog_.get());
    ok_->setDefault(true);
    layout->addWidget(field_);
    layout->addWidget(recorder_);
    layout->addWidget(ok_);
    QObject::connect(ok_, &QPushButton::clicked, [this] { ++okPresses_; });
    recorder_->onRecorded = [this](const Shortcut& s) { recorded_.push_back(s); };
    recorder_->onRecordingChanged = [this](bool on) { changes_.push_back(on); };
    dialog_->show();
    field_->setFocus();
  }
  // The dialog goes before what its callbacks write to.
  void TearDown() override { dialog_.reset(); }

  // Finds the cap by type among the recorder's children, so the recorder must contain a KeyCap for
  // this to be dereferenced.
  std::string capText() { return recorder_->findChild<KeyCap*>()->cap().text; }
  // A key press as the platform delivers it to the focused widget.
  void press(int key, Qt::KeyboardModifiers modifiers, quint32 scanCode, const QString& text = {}) {
    // Built by hand because the native scan code has to be set. sendEvent delivers synchronously
    // and takes no ownership, so a stack event is enough.
    QKeyEvent event(QEvent::KeyPress, key, modifiers, scanCode, 0, 0, text);
    QApplication::sendEvent(QApplication::focusWidget() ? QApplication::focusWidget() : field_,
                            &event);
  }

  // Owns the widgets below through Qt parenting; the raw pointers only observe them. Members are
  // destroyed in reverse order, so without TearDown the vectors would go before the dialog.
  std::unique_ptr<QDialog> dialog_;
  QLineEdit* field_ = nullptr;
  ShortcutRecorder* recorder_ = nullptr;
  QPushButton* ok_ = nullptr;
  int okPresses_ = 0;
  std::vector<Shortcut> recorded_;
  std::vector<bool> changes_;
};

TEST_F(ShortcutRecorderTest, ShiftSuperDIsRecordedWithAndWithoutANativeKeyCode) {
  // KEY_D is 32, so the first pass sends scan code 40. The second sends 0, leaving only the Qt key
  // to go by, and both must end in key code 2.
  for (quint32 scan : {quint32(KEY_D + 8), quint32(0)}) {
    // Without this the second pass would find two entries and fail the size check.
    recorded_.clear();
    recorder_->click();
    ASSERT_TRUE(recorder_->isRecording());
    EXPECT_EQ(capText(), "нажмите…");
    EXPECT_TRUE(recorder_->findChild<KeyCap*>()->cap().lit);
    // The modifiers go down first, as on a keyboard; they alone record nothing.
    press(Qt::Key_Shift, Qt::ShiftModifier, scan ? KEY_LEFTSHIFT + 8 : 0);
    press(Qt::Key_Meta, Qt::ShiftModifier | Qt::MetaModifier, scan ? KEY_LEFTMETA + 8 : 0);
    EXPECT_TRUE(recorder_->isRecording());
    press(Qt::Key_D, Qt::ShiftModifier | Qt::MetaModifier, scan, "D");
    ASSERT_EQ(recorded_.size(), 1u) << scan;
    EXPECT_EQ(recorded_[0], (Shortcut{2, 0x120000, "⇧⌘ D", std::nullopt}));
    EXPECT_FALSE(recorder_->isRecording());
    EXPECT_EQ(capText(), "⇧⌘ D");
    EXPECT_EQ(recorder_->shortcut(), recorded_[0]);
  }
  // The recorded keys never reached the field that had the focus.
  EXPECT_EQ(field_->text(), "");
}

TEST_F(ShortcutRecorderTest, ReturnAloneIsRecordedAndDoesNotPressTheDefaultButton) {
  // Without recording, Return in the dialog presses its default button.
  QTest::keyClick(field_, Qt::Key_Return);
  // Sets the baseline: the count must still be 1 after Return is pressed again during recording.
  ASSERT_EQ(okPresses_, 1);
  dialog_->show();
  field_->setFocus();
  recorder_->click();
  press(Qt::Key_Return, Qt::NoModifier, KEY_ENTER + 8, "\r");
  ASSERT_EQ(recorded_.size(), 1u);
  // Scan code 28 + 8 and the expected key code are both 36 by coincidence; the D test, where 40
  // becomes 2, shows the translation.
  EXPECT_EQ(recorded_[0], (Shortcut{36, 0, "↩", std::nullopt}));
  EXPECT_EQ(okPresses_, 1);
  EXPECT_TRUE(dialog_->isVisible());
}

TEST_F(ShortcutRecorderTest, SecondClickCancelsAndKeepsTheShortcut) {
  const Shortcut old{49, 0x40000, "⌃ Space", std::nullopt};
  recorder_->setShortcut(old);
  EXPECT_EQ(capText(), "⌃ Space");
  recorder_->click();
  recorder_->click();
  EXPECT_FALSE(recorder_->isRecording());
  // One call for the start and one for the cancel; setShortcut above adds none.
  EXPECT_EQ(changes_, (std::vector<bool>{true, false}));
  // Keys now go where they always go.
  QTest::keyClick(field_, Qt::Key_X);
  EXPECT_EQ(field_->text(), "x");
  EXPECT_TRUE(recorded_.empty());
  EXPECT_EQ(recorder_->shortcut(), old);
  EXPECT_EQ(capText(), "⌃ Space");
}

TEST_F(ShortcutRecorderTest, HidingOrDestroyingStopsRecording) {
  recorder_->click();
  dialog_->hide();
  EXPECT_FALSE(recorder_->isRecording());
  dialog_->show();
  field_->setFocus();
  QTest::keyClick(field_, Qt::Key_X);
  EXPECT_EQ(field_->text(), "x");
  EXPECT_TRUE(recorded_.empty());

  recorder_->click();
  ASSERT_TRUE(recorder_->isRecording());
  // A QObject leaves its parent when destroyed, so the dialog will not delete it again.
  delete recorder_;
  recorder_ = nullptr;
  QTest::keyClick(field_, Qt::Key_Y);
  // The x typed earlier is still there, so y is appended.
  EXPECT_EQ(field_->text(), "xy");
}

TEST_F(ShortcutRecorderTest, AMouseClickOnTheKeyCapStartsRecording) {
  auto* cap = recorder_->findChild<KeyCap*>();
  // geometry() is in the parent's coordinates, so the centre fits the recorder as long as the cap
  // is its direct child.
  QTest::mouseClick(recorder_, Qt::LeftButton, Qt::NoModifier, cap->geometry().center());
  EXPECT_TRUE(recorder_->isRecording());
}

TEST_F(ShortcutRecorderTest, EmptyTextIsTheOwners) {
  EXPECT_EQ(capText(), "записать");
  recorder_->setEmptyText("без клавиш");
  EXPECT_EQ(capText(), "без клавиш");
  EXPECT_EQ(recorder_->toolTip(), "Записать сочетание");
}

TEST(FallbackKeyCodeTest, ToolkitKeysMapToTheSystemsKeyCodes) {
  struct Case {
    int key;
    // Optional because 0 is a real code, that of Qt::Key_A; a key with no mapping, such as Home,
    // gives nullopt.
    std::optional<uint16_t> code;
  } cases[] = {{Qt::Key_A, 0},         {Qt::Key_D, 2},       {Qt::Key_Z, 6},
               {Qt::Key_0, 29},        {Qt::Key_5, 23},      {Qt::Key_Return, 36},
               {Qt::Key_Enter, 36},    {Qt::Key_Tab, 48},    {Qt::Key_Space, 49},
               {Qt::Key_Backspace, 51}, {Qt::Key_Escape, 53}, {Qt::Key_F1, 122},
               {Qt::Key_F5, 96},       {Qt::Key_F12, 111},   {Qt::Key_Left, 123},
               {Qt::Key_Up, 126},      {Qt::Key_Home, std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(fallbackKeyCode(c.key), c.code) << c.key;
}

}  // namespace
}  // namespace quorell
