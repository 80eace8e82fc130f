// The settings window's flows on the offscreen platform, over a model with in-memory services.
#include "ui/widgets/settings_window.hpp"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QComboBox>
#include <QTimer>
#include <QToolButton>

#include "platform/doubles/manual_main_queue.hpp"
#include "platform/doubles/memory_audio_system.hpp"
#include "platform/doubles/memory_keychain.hpp"
#include "platform/doubles/memory_user_defaults.hpp"
#include "security/paired_peer.hpp"
#include "support/fake_audio_engines.hpp"
#include "support/fake_desktop.hpp"
#include "support/model_rig.hpp"
#include "ui/widgets/eliding_line_edit.hpp"
#include "ui/widgets/key_cap.hpp"
#include "ui/widgets/profile_row.hpp"
#include "ui/widgets/settings_panes.hpp"
#include "ui/widgets/shortcut_recorder.hpp"

namespace quorell {
namespace {

// Runs the real settings window over a model with in-memory services and checks both directions:
// what a click or key press changes in the model, and what a change in the model shows in the
// window. The window redraws later rather than at once, so a test changes something, calls
// settle() and then looks at the widgets. Widgets are found by their Russian text or tooltip and
// must be visible within the window. The fixture starts with one paired phone and the window
// already shown.
class SettingsWindowTest : public ::testing::Test, protected ModelRig {
 protected:
  std::unique_ptr<AppModel> model_;
  std::unique_ptr<SettingsViewModel> viewModel_;
  std::unique_ptr<SettingsWindow> window_;
  // Counts runs of the action handed to the view model in SetUp(), which stands in for the shell's
  // own.
  int grants_ = 0;

  Uuid phone_ = Uuid::random();

  void SetUp() override {
    // One device paired before this start.
    PairedPeer peer;
    peer.id = phone_;
    peer.name = "iPhone Анны";
    // The peer must be in the keychain before makeRigModel(), since the model is to start with it
    // already paired.
    storePeers(keychain_, {peer}, ReceiverCore::kPairingAccount);
    model_ = makeRigModel();
    viewModel_ = std::make_unique<SettingsViewModel>(
        *model_, defaults_, poster_, SettingsViewModel::Actions{[this] { ++grants_; }});
    window_ = std::make_unique<SettingsWindow>(*viewModel_, workspace_);
    window_->show();
  }
  // Takes things down from the top: the window was built on the view model, and the view model on
  // the model, so each goes before what it refers to. A test may already have reset the window; a
  // second reset does nothing.
  void TearDown() override {
    window_.reset();
    model_->stop();
    viewModel_.reset();
    model_.reset();
  }

  // Lets the window's coalesced refresh run and rows that went away be deleted.
  void settle() {
    QApplication::processEvents();
    // processEvents() does not deliver deferred deletions by itself, so they are sent explicitly.
    // Without this, rows that went away could still be found by findChildren(). The last pass
    // handles the events those deletions cause.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
  }
  DictationProfiles& store() { return model_->keys().profileStore(); }
  const std::vector<ProfileRow*>& rows() { return window_->buttonsPane()->rows(); }
  template <typename T>
  T* visible(QWidget* in, const QString& text) {
    // isVisibleTo() asks whether the widget would show if the window did, so a widget that is
    // hidden, or sits on a tab that is not current, is passed over. A null result therefore means
    // "not shown to the user", which several tests expect.
    for (auto* widget : in->findChildren<T*>()) {
      if (widget->text() == text && widget->isVisibleTo(window_.get())) return widget;
    }
    return nullptr;
  }
  void pressShiftSuperD() {
    // The native scan code is the evdev code plus 8, as in X11 and xkb keycodes: KEY_D is 32, so
    // the event carries 40. It is sent to the window, not to the recorder, so the window has to
    // pass it on to whichever row is recording.
    QKeyEvent event(QEvent::KeyPress, Qt::Key_D, Qt::ShiftModifier | Qt::MetaModifier, KEY_D + 8,
                    0, 0, "D");
    QApplication::sendEvent(window_.get(), &event);
  }
};

TEST_F(SettingsWindowTest, TabIsStoredAndTheNextWindowOpensOnIt) {
  EXPECT_EQ(window_->width(), 600);
  EXPECT_EQ(window_->currentPane(), SettingsPane::microphone);
  window_->tabs()->setCurrentIndex(2);
  EXPECT_EQ(defaults_.text("settingsPane"), "devices");
  // The first window goes away and a new view model is made over the same defaults, so the second
  // window can learn the tab only from what was stored.
  window_.reset();
  SettingsViewModel again(*model_, defaults_, poster_, {});
  SettingsWindow second(again, workspace_);
  EXPECT_EQ(second.currentPane(), SettingsPane::devices);
  EXPECT_EQ(second.tabs()->tabText(second.tabs()->currentIndex()), "Устройства");
}

TEST_F(SettingsWindowTest, ProfilesAreAddedAndDeletedThroughTheButtonsPane) {
  window_->showPane(SettingsPane::buttons);
  settle();
  ASSERT_EQ(rows().size(), 1u);  // the built-in profile alone
  auto* pane = window_->buttonsPane();
  // The built-in profile offers only to clear its shortcut, and only once it has one.
  for (auto* button : rows()[0]->findChildren<QToolButton*>()) {
    if (button->toolTip() == "Убрать сочетание: только голос") {
      EXPECT_FALSE(button->isVisibleTo(window_.get()));
    }
    EXPECT_NE(button->toolTip(), "Удалить профиль");
  }
  // Both clicks come before one settle(), so a single refresh has to show two new rows. Two added
  // profiles and the built-in one make three, with the built-in one still last.
  visible<QPushButton>(pane, "Добавить приложение")->click();
  visible<QPushButton>(pane, "Добавить приложение")->click();
  settle();
  ASSERT_EQ(store().profiles().size(), 3u);
  ASSERT_EQ(rows().size(), 3u);
  EXPECT_TRUE(store().profiles().back().isBuiltIn());
  const Uuid first = store().profiles()[0].id;
  EXPECT_EQ(rows()[0]->id(), first);

  // The name field writes the profile's name.
  auto* name = rows()[0]->findChild<QLineEdit*>();
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->text(), "Новый");
  // Selecting everything makes the typed text replace "Новый" instead of being added to it. The
  // store is checked without settle(), so typing must write the name straight away.
  name->selectAll();
  QTest::keyClicks(name, "Notes");
  EXPECT_EQ(store().profiles()[0].name, "Notes");

  // The end button of a custom profile deletes it.
  QToolButton* end = nullptr;
  for (auto* button : rows()[0]->findChildren<QToolButton*>()) {
    if (button->toolTip() == "Удалить профиль") end = button;
  }
  ASSERT_NE(end, nullptr);
  // The refresh puts the new name into the button's accessible name. The button was found before
  // it and is used after it, so a rename must update the row in place and not rebuild it.
  settle();
  EXPECT_EQ(end->accessibleName(), "Удалить профиль «Notes»");
  end->click();
  settle();
  ASSERT_EQ(store().profiles().size(), 2u);
  EXPECT_NE(store().profiles()[0].id, first);
  EXPECT_EQ(rows().size(), 2u);
}

TEST_F(SettingsWindowTest, ProfileRowsLineUpAndLongNamesAreCutAtTheEnd) {
  window_->showPane(SettingsPane::buttons);
  auto* pane = window_->buttonsPane();
  visible<QPushButton>(pane, "Добавить приложение")->click();
  visible<QPushButton>(pane, "Добавить приложение")->click();
  settle();
  ASSERT_EQ(rows().size(), 3u);
  const QString longName = "Очень длинное название профиля для терминала (color depth=q16)";
  // One short name and one too long for its field: the columns must line up whatever the text.
  viewModel_->setName(store().profiles()[0].id, "Vim");
  viewModel_->setName(store().profiles()[1].id, longName.toStdString());
  // Shortcuts of different widths too, and none on the built-in profile.
  viewModel_->setShortcut(store().profiles()[0].id, Shortcut{2, 0x120000, "⇧⌘ D", std::nullopt});
  settle();
  QApplication::processEvents();

  std::vector<int> recorderX;
  // Each recorder's position is relative to its own parent, so it is mapped to the window before
  // the rows are compared.
  for (auto* row : rows()) recorderX.push_back(row->recorder()->mapTo(window_.get(), QPoint()).x());
  EXPECT_EQ(recorderX[0], recorderX[1]);
  EXPECT_EQ(recorderX[0], recorderX[2]);  // the built-in row's name spans the application's column
  ASSERT_NE(rows()[0]->nameField(), nullptr);
  ASSERT_NE(rows()[1]->nameField(), nullptr);
  EXPECT_EQ(rows()[0]->nameField()->width(), rows()[1]->nameField()->width());

  const ElidingLineEdit* shortField = rows()[0]->nameField();
  EXPECT_EQ(shortField->shownText(), "Vim");
  EXPECT_EQ(shortField->toolTip(), SettingsViewModel::kNameHelp);

  const ElidingLineEdit* longField = rows()[1]->nameField();
  const QString shown = longField->shownText();
  EXPECT_EQ(longField->text(), longName);  // what is stored stays whole
  // More than two characters means that some of the name is left besides the ellipsis. Taking off
  // that last character must leave a beginning of the full name: "Очень…" would give "Очень",
  // which passes, while a cut in the middle would fail.
  ASSERT_GT(shown.size(), 2);
  EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
  EXPECT_TRUE(longName.startsWith(shown.chopped(1))) << shown.toStdString();
  EXPECT_TRUE(longField->toolTip().startsWith(longName)) << longField->toolTip().toStdString();
}

TEST_F(SettingsWindowTest, RecordingIntoAProfileRowStoresTheShortcut) {
  store().addProfile();
  window_->showPane(SettingsPane::buttons);
  settle();
  ASSERT_EQ(rows().size(), 2u);
  auto* recorder = rows()[0]->recorder();
  recorder->click();
  // The pane knows the recording row by its profile's id, and this is cleared once a shortcut is
  // taken.
  EXPECT_EQ(window_->buttonsPane()->recordingID(), store().profiles()[0].id);
  pressShiftSuperD();
  settle();
  EXPECT_FALSE(window_->buttonsPane()->recordingID().has_value());
  EXPECT_EQ(store().profiles()[0].shortcut, (Shortcut{2, 0x120000, "⇧⌘ D", std::nullopt}));
  EXPECT_EQ(rows()[0]->recorder()->findChild<KeyCap*>()->cap().text, "⇧⌘ D");
  // The mode picker shows once there is a shortcut.
  auto* mode = rows()[0]->findChild<QComboBox*>();
  EXPECT_TRUE(mode->isVisibleTo(window_.get()));
  // The built-in row has a picker too, but it stays hidden because that profile has no shortcut.
  EXPECT_FALSE(rows()[1]->findChild<QComboBox*>()->isVisibleTo(window_.get()));

  // Starting a second row's recording ends the first one's.
  rows()[0]->recorder()->click();
  rows()[1]->recorder()->click();
  EXPECT_FALSE(rows()[0]->recorder()->isRecording());
  EXPECT_TRUE(rows()[1]->recorder()->isRecording());
  EXPECT_EQ(window_->buttonsPane()->recordingID(), store().profiles()[1].id);
}

TEST_F(SettingsWindowTest, SwitchingTabsOrClosingCancelsARecording) {
  window_->showPane(SettingsPane::buttons);
  settle();
  auto* recorder = rows()[0]->recorder();
  recorder->click();
  ASSERT_TRUE(recorder->isRecording());
  window_->showPane(SettingsPane::claude);
  EXPECT_FALSE(recorder->isRecording());
  EXPECT_FALSE(window_->buttonsPane()->recordingID().has_value());
  // With the recording cancelled, the same keys that are stored in the test above must now change
  // nothing.
  pressShiftSuperD();
  settle();
  EXPECT_FALSE(store().profiles()[0].shortcut.has_value());

  window_->showPane(SettingsPane::buttons);
  // The second way out: close() only hides the window, which the fixture still owns, so the
  // recorder can still be asked afterwards.
  recorder->click();
  window_->close();
  EXPECT_FALSE(recorder->isRecording());
}

TEST_F(SettingsWindowTest, MicrophonePaneFollowsTheInstallAndCancelledRemovalChangesNothing) {
  auto* pane = window_->microphonePane();
  EXPECT_NE(visible<QPushButton>(pane, "Установить…"), nullptr);
  EXPECT_EQ(visible<QCheckBox>(pane, "Микрофон по умолчанию"), nullptr);
  // The test sets the model's values directly and no installer runs; the pane must follow them
  // alone.
  model_->mic().isInstallingMic.set(true);
  settle();
  auto* installing = visible<QPushButton>(pane, "Установка…");
  ASSERT_NE(installing, nullptr);
  EXPECT_FALSE(installing->isEnabled());
  model_->mic().isInstallingMic.set(false);
  model_->mic().usesOwnMic.set(true);
  settle();
  EXPECT_EQ(visible<QPushButton>(pane, "Установить…"), nullptr);
  EXPECT_NE(visible<QCheckBox>(pane, "Микрофон по умолчанию"), nullptr);
  auto* remove = visible<QPushButton>(pane, "Удалить…");
  ASSERT_NE(remove, nullptr);

  // The real confirmation dialog, answered with its cancel button.
  QString title, message;
  // The timer has to be set before the click, because the dialog blocks inside click() until it is
  // answered. The zero timer then fires in the dialog's own event loop. If no message box is up,
  // title and message stay empty and the checks below fail.
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    title = box->windowTitle();
    message = box->text();
    box->button(QMessageBox::Cancel)->click();
  });
  remove->click();
  EXPECT_EQ(title, "Удалить микрофон Quorell?");
  EXPECT_EQ(message, SettingsViewModel::kRemoveMessage);
  EXPECT_FALSE(model_->mic().isInstallingMic.get());
  EXPECT_TRUE(model_->mic().usesOwnMic.get());
  EXPECT_FALSE(model_->mic().installError.get().has_value());
}

TEST_F(SettingsWindowTest, TrustIsRefreshedOnShowAndGrantRunsTheShellsAction) {
  window_->hide();
  // The model is made to disagree with the poster while the window is hidden, so only a fresh
  // check on show can turn the value to false. That check must not prompt the user, hence the zero
  // prompts.
  poster_.trusted = false;
  model_->keys().isTrusted.set(true);
  window_->show();
  EXPECT_FALSE(model_->keys().isTrusted.get());
  EXPECT_EQ(poster_.prompts, 0);
  window_->showPane(SettingsPane::buttons);
  settle();
  auto* pane = window_->buttonsPane();
  visible<QPushButton>(pane, "Разрешить…")->click();
  EXPECT_EQ(grants_, 1);
  // Permission is now given outside the window; the button must read it again, after which the
  // label replaces the button.
  poster_.trusted = true;
  visible<QPushButton>(pane, "Проверить")->click();
  settle();
  EXPECT_NE(visible<QLabel>(pane, "Разрешён"), nullptr);
  EXPECT_EQ(visible<QPushButton>(pane, "Проверить"), nullptr);
}

TEST_F(SettingsWindowTest, DevicesPaneListsAndForgetsPairedDevices) {
  window_->showPane(SettingsPane::devices);
  settle();
  auto* pane = window_->devicesPane();
  ASSERT_EQ(model_->receiver().pairing().peers().size(), 1u);
  EXPECT_EQ(visible<QLabel>(pane, "Нет подключённых устройств"), nullptr);
  EXPECT_NE(visible<QLabel>(pane, "iPhone Анны"), nullptr);
  auto* forget = visible<QPushButton>(pane, "Забыть");
  ASSERT_NE(forget, nullptr);
  forget->click();
  // The model's main queue is run by hand in tests, so work queued by the click is done here,
  // before settle() brings the result to the pane.
  main_.runPending();
  settle();
  EXPECT_TRUE(model_->receiver().pairing().peers().empty());
  // A forgotten device leaves the paired list but is remembered by its id in a list of its own.
  ASSERT_EQ(model_->receiver().pairing().forgotten().size(), 1u);
  EXPECT_EQ(model_->receiver().pairing().forgotten()[0].id, phone_);
  EXPECT_NE(visible<QLabel>(pane, "Нет подключённых устройств"), nullptr);
  EXPECT_EQ(visible<QLabel>(pane, "iPhone Анны"), nullptr);
}

}  // namespace
}  // namespace quorell
