// The tray panel on the offscreen platform, over a model with in-memory services.
#include "ui/widgets/menu_panel.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "platform/doubles/manual_main_queue.hpp"
#include "platform/doubles/memory_audio_system.hpp"
#include "platform/doubles/memory_keychain.hpp"
#include "platform/doubles/memory_user_defaults.hpp"
#include "support/fake_audio_engines.hpp"
#include "support/fake_desktop.hpp"
#include "support/model_rig.hpp"
#include "ui/widgets/key_cap.hpp"
#include "ui/widgets/link_chip.hpp"

namespace quorell {
namespace {

// Without a key the profile has no shortcut at all, which is the state the "нет" cap and the
// missing-shortcut notice depend on.
DictationProfile profile(const std::string& name, std::optional<std::string> key) {
  DictationProfile p;
  p.id = Uuid::random();
  p.name = name;
  if (key) p.shortcut = Shortcut{2, 0, *key, std::nullopt};
  return p;
}

class MenuPanelTest : public ::testing::Test, protected ModelRig {
 protected:
  std::unique_ptr<AppModel> model_;
  std::unique_ptr<MenuPanelViewModel> viewModel_;
  std::unique_ptr<MenuPanel> panel_;
  int settingsOpened_ = 0;
  int shortcutAsked_ = 0;
  int introAsked_ = 0;
  int quits_ = 0;

  // What the model is built on; a test may occupy what it needs first.
  virtual ModelEnvironment environment() { return rigEnvironment(); }

  void SetUp() override {
    model_ = std::make_unique<AppModel>(environment());
    model_->keys().profileStore().setProfiles({profile("Claude", "⌃ D"), profile("Терминал", std::nullopt)});
    // The panel as it is after the introduction; a test puts it back where it needs.
    model_->settings().markIntroDone();
    viewModel_ = std::make_unique<MenuPanelViewModel>(
        *model_, poster_,
        MenuPanelViewModel::Actions{[this] { ++settingsOpened_; },
                                    {},
                                    [this] { ++shortcutAsked_; },
                                    [this] { ++introAsked_; }});
    panel_ = std::make_unique<MenuPanel>(*viewModel_, MenuPanel::Mode::window, [this] { ++quits_; });
    panel_->show();
  }
  void TearDown() override {
    panel_.reset();
    model_->stop();
    viewModel_.reset();
    model_.reset();
  }

  // Lets the panel's coalesced refresh run.
  void settle() { QApplication::processEvents(); }
  // Lets the refresh run and the layouts it touches (each nested one posts its own request).
  void settleLayouts() {
    for (int i = 0; i < 4; ++i) QApplication::processEvents();
  }

  // Hidden labels do not count, so null means that the text is not shown, even if a label still
  // holds it.
  QLabel* labelWith(const QString& text) {
    for (auto* l : panel_->findChildren<QLabel*>()) {
      if (l->text() == text && l->isVisible()) return l;
    }
    return nullptr;
  }
  QPushButton* button(const QString& text) {
    for (auto* b : panel_->findChildren<QPushButton*>()) {
      if (b->text() == text && b->isVisible()) return b;
    }
    return nullptr;
  }
  // The panel's own widgets have no meta-object of their own, so they are told apart by type.
  template <typename T>
  std::vector<T*> all() {
    std::vector<T*> found;
    // The results keep the order in which findChildren walks the widgets. Tests that index
    // keyCaps() depend on that order: dictation, then send, then cancel.
    for (auto* widget : panel_->findChildren<QWidget*>()) {
      if (auto* typed = dynamic_cast<T*>(widget)) found.push_back(typed);
    }
    return found;
  }
  std::vector<KeyCap*> keyCaps() { return all<KeyCap>(); }
};

TEST_F(MenuPanelTest, SwitchStartsAndStopsReception) {
  auto* toggle = panel_->findChild<QCheckBox*>();
  ASSERT_NE(toggle, nullptr);
  EXPECT_FALSE(toggle->isChecked());
  EXPECT_EQ(toggle->toolTip(), "Включить приём звука");
  EXPECT_NE(labelWith("Приём выключен"), nullptr);
  toggle->click();
  // Reception itself switches within the click. Only the texts wait for the coalesced refresh,
  // hence the settle() after it.
  EXPECT_TRUE(model_->receiver().isRunning.get());
  settle();
  EXPECT_NE(labelWith("Ждёт часы"), nullptr);
  EXPECT_EQ(toggle->toolTip(), "Выключить приём звука");
  toggle->click();
  EXPECT_FALSE(model_->receiver().isRunning.get());
  settle();
  EXPECT_NE(labelWith("Приём выключен"), nullptr);
}

TEST_F(MenuPanelTest, ProfilePickerSetsTheSelectionAndTheKeyCapFollows) {
  auto* picker = panel_->findChild<QComboBox*>();
  ASSERT_NE(picker, nullptr);
  ASSERT_EQ(picker->count(), 2);
  EXPECT_EQ(picker->itemText(1), "Терминал");
  EXPECT_EQ(keyCaps()[0]->cap().text, "⌃ D");
  picker->setCurrentIndex(1);
  // Qt sends activated() only when a user picks an item. Setting the index from code does not, so
  // the signal is emitted by hand.
  emit picker->activated(1);
  const auto& store = model_->keys().profileStore();
  EXPECT_EQ(store.selectedID(), store.profiles()[1].id);
  settle();
  // The second profile has no shortcut, and the cap says so instead of staying empty or keeping
  // the previous label.
  EXPECT_EQ(keyCaps()[0]->cap().text, "нет");
}

TEST_F(MenuPanelTest, FlashesFollowTheLastCommand) {
  // Collected once and read again after each refresh, so the panel has to update its caps in
  // place. Replacing the widgets would leave these pointers dangling.
  auto caps = keyCaps();
  ASSERT_EQ(caps.size(), 3u);  // dictation, send, cancel
  EXPECT_FALSE(caps[1]->cap().lit);
  model_->keys().lastCommand.set(RemoteCommand::send);
  settle();
  EXPECT_TRUE(caps[1]->cap().lit);
  EXPECT_FALSE(caps[2]->cap().lit);
  model_->keys().lastCommand.set(RemoteCommand::cancel);
  settle();
  // A new command puts out the previous light, so at most one of these two caps is lit at a time.
  EXPECT_FALSE(caps[1]->cap().lit);
  EXPECT_TRUE(caps[2]->cap().lit);
}

TEST_F(MenuPanelTest, NoticeButtonOpensTheSettingsAndQuitQuits) {
  // A paired device is missing first; with a problem set, that alone shows.
  model_->problems().shown.set("Сломалось");
  settle();
  EXPECT_NE(labelWith("Сломалось"), nullptr);
  EXPECT_EQ(button("Задать…"), nullptr);
  model_->problems().shown.set(std::nullopt);
  model_->receiver().pairedDevices.set({PairedPeer{}});
  model_->keys().profileStore().setSelectedID(model_->keys().profileStore().profiles()[1].id);
  settle();
  ASSERT_NE(labelWith("Для «Терминал» не задано сочетание, которым включается микрофон."), nullptr);
  ASSERT_NE(button("Задать…"), nullptr);
  button("Задать…")->click();
  EXPECT_EQ(shortcutAsked_, 1);
  EXPECT_EQ(settingsOpened_, 0);
  button("Настройки…")->click();
  EXPECT_EQ(settingsOpened_, 1);
  EXPECT_EQ(shortcutAsked_, 1);
  button("Выйти")->click();
  EXPECT_EQ(quits_, 1);
}

// An introduction put off is offered in the panel until it is done, and then no longer.
TEST_F(MenuPanelTest, AnUnfinishedIntroductionIsOfferedUntilItIsDone) {
  model_->settings().introDone.set(false);
  settle();
  ASSERT_NE(labelWith("Настройка не закончена: осталось несколько шагов."), nullptr);
  ASSERT_NE(button("Продолжить…"), nullptr);
  button("Продолжить…")->click();
  EXPECT_EQ(introAsked_, 1);
  model_->settings().markIntroDone();
  settle();
  EXPECT_EQ(labelWith("Настройка не закончена: осталось несколько шагов."), nullptr);
  EXPECT_EQ(button("Продолжить…"), nullptr);
}

TEST_F(MenuPanelTest, TicksWithUnchangedLevelsDoNotRepaintTheMeter) {
  model_->start();
  settle();
  // Gives paints that are still pending time to run, so that they are not counted against the
  // ticks below.
  QTest::qWait(20);
  const int painted = panel_->waveformPaints();
  for (int i = 0; i < 5; ++i) {
    // Hands the model the levels it already has, as a tick during silence would. Each round
    // settles separately so that the five are not merged into one refresh.
    model_->receiver().levels.refresh(model_->receiver().levels.get());
    settle();
  }
  EXPECT_EQ(panel_->waveformPaints(), painted);
  auto levels = model_->receiver().levels.get();
  // One changed level must be enough for a repaint. Without this half the test would also pass for
  // a meter that never paints.
  levels.back() = 0.8f;
  model_->receiver().levels.refresh(levels);
  settle();
  QTest::qWait(20);
  EXPECT_GT(panel_->waveformPaints(), painted);
}

// Every shown part of the panel lies inside it at no less than its least height.
void expectNothingClipped(QWidget& panel) {
  for (auto* child : panel.findChildren<QWidget*>()) {
    // Child windows have a place of their own on the screen, so being inside the panel means
    // nothing for them.
    if (!child->isVisibleTo(&panel) || child->isWindow()) continue;
    // A nested widget's position is relative to its parent, so it is mapped to the panel before
    // the comparison.
    const QRect inPanel(child->mapTo(&panel, QPoint(0, 0)), child->size());
    EXPECT_TRUE(panel.rect().contains(inPanel))
        << child->metaObject()->className() << " at " << inPanel.y() << ".." << inPanel.bottom()
        << " in a panel " << panel.height() << " high";
    // Wrapped text needs more height as it gets narrower, so such widgets are asked about their
    // actual width. A widget without a minimum hint reports -1, and the check then passes by
    // itself.
    const int least = child->hasHeightForWidth() ? child->heightForWidth(child->width())
                                                 : child->minimumSizeHint().height();
    EXPECT_GE(child->height(), least) << child->metaObject()->className();
  }
}

TEST_F(MenuPanelTest, OpenPanelFollowsTheNoticeInBothModes) {
  const std::string longProblem =
      "Не удалось открыть звуковое устройство: сервер звука не отвечает, попробуйте ещё раз";
  // The fixture's own panel steps aside, and each mode below is tested on a fresh panel over the
  // same view model.
  panel_->hide();
  // Paired, a key for the chosen profile, keys may be posted: nothing to notice.
  model_->receiver().pairedDevices.set({PairedPeer{}});
  auto& store = model_->keys().profileStore();
  // Together with the paired device and the trust set in the loop, this removes each reason for a
  // notice. The height measured as plain depends on that.
  store.setSelectedID(store.profiles()[0].id);
  for (const MenuPanel::Mode mode : {MenuPanel::Mode::window, MenuPanel::Mode::popup}) {
    SCOPED_TRACE(mode == MenuPanel::Mode::window ? "window" : "popup");
    model_->problems().shown.set(std::nullopt);
    model_->keys().isTrusted.set(true);
    MenuPanel panel(*viewModel_, mode, {});
    panel.adjustSize();
    panel.show();
    settle();
    // Must hold before measuring: with a notice already shown, plain would be too tall and the
    // growth check below meaningless.
    ASSERT_EQ(MenuPanelViewModel::currentNotice(viewModel_->state()), std::nullopt);
    const int plain = panel.height();
    EXPECT_EQ(panel.height(), panel.sizeHint().height());
    expectNothingClipped(panel);

    model_->problems().shown.set(longProblem);
    settleLayouts();
    // The window has to grow for the wrapped text while it is open, not just on the next show, and
    // end up exactly at its new size hint.
    EXPECT_GT(panel.height(), plain);
    EXPECT_EQ(panel.size(), panel.sizeHint());
    expectNothingClipped(panel);

    model_->problems().shown.set(std::nullopt);
    settleLayouts();
    // Shrinking back matters as much as growing: the height must return to the first value, with
    // no empty strip left where the notice was.
    EXPECT_EQ(panel.height(), plain);
    EXPECT_EQ(panel.size(), panel.sizeHint());
    expectNothingClipped(panel);
  }
}

// Another program already listens on the model's HTTP port, so reception cannot start.
class MenuPanelBusyPortTest : public MenuPanelTest {
 protected:
  // -1 means that no socket was opened, and TearDown then has nothing to close.
  int occupier_ = -1;

  // Runs inside SetUp before the model is made, so the port is taken by the time reception first
  // tries it. The checks are EXPECT because an ASSERT cannot be used in a function that returns a
  // value.
  ModelEnvironment environment() override {
    occupier_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so the port is 0 and the system picks a free one. getsockname() then tells which,
    // and ntohs() brings it into host byte order for the model.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(occupier_, reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(::listen(occupier_, 1), 0);
    EXPECT_EQ(::getsockname(occupier_, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ModelEnvironment env = rigEnvironment();
    env.httpPort = ntohs(address.sin_port);
    return env;
  }
  void TearDown() override {
    // The model stops first, and the port stays occupied until it is gone.
    MenuPanelTest::TearDown();
    if (occupier_ >= 0) ::close(occupier_);
  }
};

TEST_F(MenuPanelBusyPortTest, SwitchFallsBackWhenReceptionFailsToStart) {
  auto* toggle = panel_->findChild<QCheckBox*>();
  ASSERT_NE(toggle, nullptr);
  // The second try fails the same way as the first, so no shown value changes at all.
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    // A check box flips itself on a click before anyone knows whether reception started, so the
    // panel has to set it back.
    toggle->click();
    EXPECT_FALSE(model_->receiver().isRunning.get());
    // Checked before the event loop runs: the switch must already be back when click() returns,
    // and the refresh that follows must leave it there.
    EXPECT_FALSE(toggle->isChecked());
    settle();
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_EQ(toggle->toolTip(), "Включить приём звука");
    EXPECT_NE(labelWith("Приём выключен"), nullptr);
    // Guards the dereference in the next check, which also wants the problem's own text on the
    // panel.
    ASSERT_TRUE(model_->problems().shown.get().has_value());
    EXPECT_NE(labelWith(QString::fromStdString(*model_->problems().shown.get())), nullptr);
  }
}

TEST_F(MenuPanelTest, LinkChipsShowTheLinkInUse) {
  model_->start();
  // Set by hand, since no device connects in this test.
  model_->receiver().link.set(LinkKind::ble);
  settle();
  auto chips = all<LinkChip>();
  // All four chips stay on the panel whatever the link is. The link in use only changes which one
  // is active.
  ASSERT_EQ(chips.size(), 4u);
  for (auto* chip : chips) {
    EXPECT_EQ(chip->chip().active, chip->chip().kind == LinkKind::ble);
    // The active state is also put into words for screen readers, and the other chips must not
    // claim it.
    EXPECT_EQ(chip->accessibleDescription(), chip->chip().kind == LinkKind::ble ? "используется" : "");
  }
  EXPECT_NE(labelWith("На связи через Bluetooth"), nullptr);
}

}  // namespace
}  // namespace quorell
