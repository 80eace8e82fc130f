// The onboarding window on the offscreen platform, over a model with in-memory services: the
// apps page's profile, Return, the sidebar, finishing, and a picture of every page.
#include "ui/widgets/onboarding_window.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QTest>
#include <QRegularExpression>
#include <QToolButton>
#include <fstream>

#include "platform/doubles/manual_main_queue.hpp"
#include "platform/doubles/memory_audio_system.hpp"
#include "platform/doubles/memory_keychain.hpp"
#include "platform/doubles/memory_user_defaults.hpp"
#include "support/fake_audio_engines.hpp"
#include "support/fake_desktop.hpp"
#include "support/model_rig.hpp"
#include "support/temp_directory.hpp"
#include "ui/widgets/onboarding_apps_page.hpp"
#include "ui/widgets/shortcut_recorder.hpp"

namespace quorell {
namespace {

using S = IntroStep;

// Opens the real window over a real model. A test prepares the model, calls open(), then works
// through the widgets and reads vm_ and the model back. The window is not opened in SetUp, so the
// starting state can still be changed.
class OnboardingWindowTest : public ::testing::Test, protected ModelRig {
 protected:
  TempDirectory apps_;
  std::unique_ptr<AppModel> model_;
  std::unique_ptr<OnboardingViewModel> vm_;
  std::unique_ptr<OnboardingWindow> window_;

  void SetUp() override {
    // Trust is switched off both in the poster and in the model's own value, so the step about the
    // watch buttons starts as not done.
    poster_.trusted = false;
    model_ = makeRigModel();
    model_->keys().isTrusted.set(false);
    installApp("antigravity", "Antigravity");
  }
  // The window refers to the view model, and the view model to the model, so they go in that
  // order, with the model stopped before it is destroyed.
  void TearDown() override {
    window_.reset();
    vm_.reset();
    model_->stop();
    model_.reset();
  }

  // A desktop entry with an icon of its own, found under `id`.
  void installApp(const std::string& id, const std::string& name) {
    const auto icon = apps_.path() / (id + ".png");
    QImage picture(64, 64, QImage::Format_ARGB32);
    // A new QImage holds uninitialised memory, so the area outside the rounded square has to be
    // cleared explicitly.
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(60, 110, 230));
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(QRectF(4, 4, 56, 56), 14, 14);
    // Finishes the drawing before the picture is written out.
    painter.end();
    picture.save(QString::fromStdString(icon.string()));
    const auto entry = apps_.path() / (id + ".desktop");
    // The temporary stream closes at the end of this statement, so the entry is complete before
    // its path is handed to the workspace.
    std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=" << name
                         << "\nExec=true\nIcon=" << icon.string() << "\n";
    workspace_.locations[id] = entry.string();
  }

  // Without a preview the pages follow the model. With one, the view model is given a step and
  // facts to show. To open a second time, reset window_ first: assigning vm_ destroys the view
  // model that an existing window still refers to.
  void open(std::optional<IntroPreview> preview = {}) {
    OnboardingViewModel::Environment env(*model_, poster_, defaults_, main_, workspace_);
    // Closing only hides the window, so tests can go on looking at its pages. The lambda reads
    // window_ when it is called, which is why it can be set before the window exists.
    env.dismiss = [this] { window_->hide(); };
    vm_ = std::make_unique<OnboardingViewModel>(env, preview);
    window_ = std::make_unique<OnboardingWindow>(*vm_, workspace_);
    window_->show();
    QApplication::processEvents();
  }
};

TEST_F(OnboardingWindowTest, TheWindowIsFoundByItsTitleAndSized) {
  open();
  EXPECT_EQ(window_->windowTitle(), QString::fromUtf8("Добро пожаловать в Quorell"));
  EXPECT_EQ(window_->size(), QSize(780, 540));
  // The progress follows the window's visibility: hiding must stop it, or it would go on running
  // behind a closed window.
  EXPECT_TRUE(vm_->isProgressRunning());
  window_->hide();
  EXPECT_FALSE(vm_->isProgressRunning());
}

TEST_F(OnboardingWindowTest, ReturnPressesThePrimaryButton) {
  open();
  ASSERT_EQ(vm_->step(), S::welcome);
  EXPECT_TRUE(window_->primaryButton()->isDefault());
  EXPECT_FALSE(window_->backButton()->isVisible());
  // Sent to the window and not to the button, so this passes only if the window hands Return on to
  // its default button.
  QTest::keyClick(window_.get(), Qt::Key_Return);
  EXPECT_EQ(vm_->step(), S::microphone);
  EXPECT_TRUE(window_->backButton()->isVisible());
  EXPECT_EQ(window_->primaryButton()->text(), QString::fromUtf8("Установить микрофон…"));
  // A disabled primary button does nothing on Return.
  model_->mic().isInstallingMic.set(true);
  EXPECT_FALSE(window_->primaryButton()->isEnabled());
  QTest::keyClick(window_.get(), Qt::Key_Return);
  EXPECT_EQ(vm_->step(), S::microphone);

  // The installed microphone ticks its line and turns the button into "Продолжить".
  auto tickDone = [this] {
    for (auto* w : window_->page()->findChildren<QWidget*>()) {
      if (w->accessibleName() == QString::fromUtf8("Микрофон «Quorell» установлен, готово")) return true;
    }
    return false;
  };
  EXPECT_FALSE(tickDone());
  model_->mic().isInstallingMic.set(false);
  model_->mic().usesOwnMic.set(true);
  // Read right after the value is set, with no event processing between, so the page has to react
  // to the model at once.
  EXPECT_TRUE(tickDone());
  EXPECT_EQ(window_->primaryButton()->text(), QString::fromUtf8("Продолжить"));
  QTest::keyClick(window_.get(), Qt::Key_Return);
  EXPECT_EQ(vm_->step(), S::buttons);
}

TEST_F(OnboardingWindowTest, SidebarRowsAreDisabledUntilTheirStepCanOpen) {
  open();
  const auto& rows = window_->sidebarRows();
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_TRUE(rows[0]->isEnabled());
  // Nothing is installed or trusted yet, so only the current step can be opened.
  for (size_t i = 1; i < rows.size(); ++i) EXPECT_FALSE(rows[i]->isEnabled()) << i;
  EXPECT_EQ(rows[0]->accessibleName(), QString::fromUtf8("Знакомство, текущий шаг"));

  // Done steps open even though the user never went past the welcome page.
  model_->mic().usesOwnMic.set(true);
  model_->keys().isTrusted.set(true);
  EXPECT_TRUE(rows[1]->isEnabled());
  EXPECT_TRUE(rows[2]->isEnabled());
  EXPECT_FALSE(rows[3]->isEnabled());
  // A finished step adds its state to the accessible name, just as the current one does above.
  EXPECT_EQ(rows[2]->accessibleName(), QString::fromUtf8("Кнопки часов, готово"));
  rows[2]->click();
  EXPECT_EQ(vm_->step(), S::buttons);
  // The page's object name carries the step's index, so this shows that the page itself changed
  // and not just the step.
  EXPECT_EQ(window_->page()->objectName(), "page_2");
}

TEST_F(OnboardingWindowTest, ContinueOnTheAppsPageAddsTheProfileAndReplacesTheOldOne) {
  auto& store = model_->keys().profileStore();
  DictationProfile old;
  old.id = Uuid::random();
  old.name = "Antigravity (старый)";
  old.appEntryID = "antigravity";
  // The old profile belongs to the same application but has another name, so it can only be
  // recognised by appEntryID.
  store.setProfiles(DictationProfiles::normalizeProfiles({old}));
  open();
  // Goes straight to the page although the earlier steps are not done. The limits tested on the
  // sidebar rows do not apply to this call.
  vm_->open(S::apps);
  auto* page = dynamic_cast<OnboardingAppsPage*>(window_->page());
  ASSERT_NE(page, nullptr);
  // Nothing is chosen yet: having an old profile for the application does not count as a choice.
  EXPECT_FALSE(window_->primaryButton()->isEnabled());
  QToolButton* pick = page->quickPick("antigravity");
  ASSERT_NE(pick, nullptr);
  EXPECT_EQ(pick->size(), QSize(96, 84));
  EXPECT_EQ(pick->text(), "Antigravity");

  // Reached by the keyboard: Tab stops there, Space picks it.
  EXPECT_TRUE(pick->focusPolicy() & Qt::TabFocus);
  // QTest sends the key to this widget directly. The focus is set so that the pick is in the state
  // a keyboard user would reach.
  pick->setFocus();
  QTest::keyClick(pick, Qt::Key_Space);
  EXPECT_EQ(vm_->facts().appID, "antigravity");
  EXPECT_TRUE(pick->styleSheet().contains("2px"));
  // A known application brings a suggested shortcut with it: key 11 with the control bit 0x40000,
  // labelled "⌃ B". That is why the button below is enabled without recording anything.
  EXPECT_EQ(page->recorder()->shortcut(), (Shortcut{11, 0x40000, "⌃ B", std::nullopt}));
  ASSERT_TRUE(window_->primaryButton()->isEnabled());
  window_->primaryButton()->click();

  EXPECT_EQ(vm_->step(), S::device);
  const auto& profiles = store.profiles();
  // Two and not three: the new profile took the place of the old one, and the built-in profile
  // comes last.
  ASSERT_EQ(profiles.size(), 2u);
  // A different id shows that the old profile was replaced, not edited. Anything that still holds
  // the old id will no longer find it.
  EXPECT_NE(profiles[0].id, old.id);
  EXPECT_EQ(profiles[0].name, "Antigravity");
  EXPECT_EQ(profiles[0].appEntryID, "antigravity");
  EXPECT_EQ(profiles[0].shortcut, (Shortcut{11, 0x40000, "⌃ B", std::nullopt}));
  EXPECT_TRUE(profiles[1].isBuiltIn());
}

TEST_F(OnboardingWindowTest, WithoutAnyQuickPickTheChooserStillOffersEveryApplication) {
  // No known application is installed: no quick picks, and nothing of their row is left over
  // (the leak checker of the sanitized build sees a row nobody owns).
  workspace_.locations.clear();
  // The entry installed by SetUp has to be gone before this call, because the page is built from
  // what the workspace can locate.
  open();
  vm_->open(S::apps);
  auto* page = dynamic_cast<OnboardingAppsPage*>(window_->page());
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->quickPick("antigravity"), nullptr);
  // Searches the whole window by the object name's prefix, so a pick for any other application
  // would be found as well.
  EXPECT_TRUE(window_->findChildren<QToolButton*>(QRegularExpression("^quickPick_")).isEmpty());
  ASSERT_NE(page->chooser(), nullptr);
  // Calls the handler as the chooser would after a choice in its menu. The suggested shortcut
  // depends on the application's id, so it comes even though no desktop entry can be located.
  page->chooser()->onChanged(AppChoice{"antigravity", "Antigravity"});
  EXPECT_EQ(page->recorder()->shortcut(), (Shortcut{11, 0x40000, "⌃ B", std::nullopt}));
  EXPECT_TRUE(window_->primaryButton()->isEnabled());
}

TEST_F(OnboardingWindowTest, AnUnknownAppWaitsForARecordedShortcut) {
  open();
  vm_->open(S::apps);
  auto* page = dynamic_cast<OnboardingAppsPage*>(window_->page());
  ASSERT_NE(page, nullptr);
  page->chooser()->onChanged(AppChoice{"org.gnome.TextEditor", "Текстовый редактор"});
  // No shortcut is suggested for this id, so an application alone is not enough to continue.
  EXPECT_EQ(page->recorder()->shortcut(), std::nullopt);
  EXPECT_FALSE(window_->primaryButton()->isEnabled());
  // Stands for a finished recording: the handler gets a complete shortcut, without any key events.
  page->recorder()->onRecorded(Shortcut{2, 0x40000, "⌃ D", std::nullopt});
  EXPECT_TRUE(window_->primaryButton()->isEnabled());
  auto* caption = window_->findChild<QLabel*>("shortcutCaption");
  ASSERT_NE(caption, nullptr);
  EXPECT_EQ(caption->text(), QString::fromUtf8("Это сочетание нажмёт кнопка микрофона на часах."));
}

TEST_F(OnboardingWindowTest, TheAppsPageSaysWhatContinueWaitsFor) {
  open();
  vm_->open(S::apps);
  auto* page = dynamic_cast<OnboardingAppsPage*>(window_->page());
  ASSERT_NE(page, nullptr);
  // The same label is kept through all three states, so the page has to change its text and
  // visibility rather than replace it.
  QLabel* reason = page->blockedReason();
  ASSERT_NE(reason, nullptr);
  EXPECT_FALSE(window_->primaryButton()->isEnabled());
  EXPECT_TRUE(reason->isVisible());
  // The reasons come in the order the user can deal with them: first the application, then the
  // shortcut, and none once both are there.
  EXPECT_EQ(reason->text(), QString::fromUtf8("Выберите приложение, чтобы продолжить."));

  page->chooser()->onChanged(AppChoice{"org.gnome.TextEditor", "Текстовый редактор"});
  EXPECT_FALSE(window_->primaryButton()->isEnabled());
  EXPECT_TRUE(reason->isVisible());
  EXPECT_EQ(reason->text(), QString::fromUtf8("Запишите сочетание, чтобы продолжить."));

  page->recorder()->onRecorded(Shortcut{2, 0x40000, "⌃ D", std::nullopt});
  EXPECT_TRUE(window_->primaryButton()->isEnabled());
  // The reason and the disabled button must go together. One without the other would either block
  // silently or explain a block that is over.
  EXPECT_FALSE(reason->isVisible());
}

TEST_F(OnboardingWindowTest, FinishingThenClosingSetsIntroDone) {
  open();
  // Five steps from the welcome page lead through microphone, buttons, apps and device to the
  // test. advance() gets there although none of them was completed.
  for (int i = 0; i < 5; ++i) vm_->advance(1);
  ASSERT_EQ(vm_->step(), S::test);
  ASSERT_TRUE(window_->secondaryButton()->isVisible());
  EXPECT_EQ(window_->secondaryButton()->text(), QString::fromUtf8("Пропустить"));
  window_->secondaryButton()->click();
  EXPECT_TRUE(vm_->finished());
  // Already set by skipping, before the window is closed. The last check then finds it in the
  // stored defaults as well.
  EXPECT_TRUE(model_->settings().introDone.get());
  EXPECT_EQ(window_->page()->objectName(), "page_finish");
  EXPECT_FALSE(window_->backButton()->isVisible());
  // Finishing is final here: neither the sidebar nor the back button leads to an earlier step.
  for (auto* row : window_->sidebarRows()) EXPECT_FALSE(row->isEnabled());
  EXPECT_EQ(window_->primaryButton()->text(), QString::fromUtf8("Закрыть"));
  QTest::keyClick(window_.get(), Qt::Key_Return);
  EXPECT_FALSE(window_->isVisible());
  EXPECT_EQ(defaults_.boolean("introDone"), true);
}

// Escape is "later", not "done": the window goes, the introduction stays unfinished (so the
// panel and the icon's menu offer it), and shown again it goes on.
TEST_F(OnboardingWindowTest, EscapePutsTheIntroductionOff) {
  open();
  vm_->advance(1);
  ASSERT_EQ(vm_->step(), S::microphone);
  QTest::keyClick(window_.get(), Qt::Key_Escape);
  EXPECT_FALSE(window_->isVisible());
  EXPECT_FALSE(model_->settings().introDone.get());
  EXPECT_FALSE(defaults_.boolean("introDone").value_or(false));
  window_->show();
  QApplication::processEvents();
  EXPECT_TRUE(window_->isVisible());
  EXPECT_FALSE(vm_->finished());
  EXPECT_NE(window_->page(), nullptr);
  EXPECT_TRUE(window_->primaryButton()->isEnabled());
}

// The closed wizard keeps its finish page, whose summary follows the paired devices: a pairing
// and a forgetting after "Закрыть" rebuild its rows (this crashed when the rows were freed twice).
TEST_F(OnboardingWindowTest, FinishSummaryFollowsPairingsAfterClosing) {
  open();
  for (int i = 0; i < 5; ++i) vm_->advance(1);
  window_->secondaryButton()->click();  // "Пропустить": finished with no device
  QTest::keyClick(window_.get(), Qt::Key_Return);  // "Закрыть"
  ASSERT_FALSE(window_->isVisible());
  // Looks the labels up again on each call, because the rows are rebuilt when the devices change.
  // Label pointers kept from an earlier call could be dangling.
  auto shownTexts = [&] {
    QStringList texts;
    for (auto* label : window_->page()->findChild<QWidget*>("summary")->findChildren<QLabel*>()) {
      if (!label->text().isEmpty()) texts << label->text();
    }
    return texts;
  };
  // The starting text for a wizard finished without a device. It must come back once the device is
  // forgotten.
  EXPECT_TRUE(shownTexts().contains(QString::fromUtf8("подключите позже")));
  PairedPeer watch;
  watch.name = "Мои часы";
  model_->receiver().pairedDevices.set({watch});
  QApplication::processEvents();
  EXPECT_TRUE(shownTexts().contains(QString::fromUtf8("Мои часы")));
  EXPECT_FALSE(shownTexts().contains(QString::fromUtf8("подключите позже")));
  // Exactly one row title: a rebuild that added new rows without removing the old ones would give
  // 2.
  EXPECT_EQ(shownTexts().count(QString::fromUtf8("Устройство")), 1);
  model_->receiver().pairedDevices.set({});
  QApplication::processEvents();
  EXPECT_TRUE(shownTexts().contains(QString::fromUtf8("подключите позже")));
  EXPECT_FALSE(shownTexts().contains(QString::fromUtf8("Мои часы")));
}

// Every page in a typical state, saved for looking at; none may need more width than the page
// area has (that would clip its texts).
// The buttons page says what will happen only where something will: a desktop that lets keys
// be pressed without asking leaves nothing to allow, and no empty box.
TEST_F(OnboardingWindowTest, TheButtonsPageShowsWhatHappensOnlyWhenThereIsSomethingToAllow) {
  struct Case {
    const char* name;
    InputRoute route;
    bool trusted;
    bool box;
  };
  const Case cases[] = {
      {"xtest", InputRoute::xtest, true, false},
      {"wlroots", InputRoute::wlroots, true, false},
      {"portal", InputRoute::portal, false, true},
      {"uinput", InputRoute::uinput, false, true},
  };
  for (const auto& c : cases) {
    IntroFacts facts;
    facts.micInstalled = true;
    facts.inputRoute = c.trusted ? c.route : InputRoute::none;
    facts.grantRoute = c.route;
    facts.trusted = c.trusted;
    window_.reset();
    open(IntroPreview{S::buttons, false, facts});
    int boxes = 0;
    for (auto* box : window_->findChildren<QWidget*>("whatHappens")) {
      if (!box->isVisibleTo(window_.get())) continue;
      ++boxes;
      bool lines = false;
      for (auto* label : box->findChildren<QLabel*>()) {
        lines = lines || (label->text() != "Что произойдёт" && !label->text().isEmpty());
      }
      EXPECT_TRUE(lines) << c.name << ": the box has a heading and nothing under it";
    }
    EXPECT_EQ(boxes, c.box ? 1 : 0) << c.name;
    window_->grab().save(QString(QUORELL_SCREENSHOT_DIR) + "/onboarding_buttons_" + c.name +
                         ".png");
  }
}

// Every page in a typical state, saved for looking at; none may need more width than the page
// area has (that would clip its texts).
TEST_F(OnboardingWindowTest, EveryPageFitsAndIsSavedAsAPicture) {
  const Shortcut antigravity{11, 0x40000, "⌃ B", std::nullopt};
  struct Shot {
    std::string name;
    IntroPreview preview;
  };
  // 36 silent levels, shared by the shots that do not set their own.
  IntroFacts base;
  base.levels = std::vector<float>(36, 0.0f);
  // Works on a copy of base, so a change made for one picture cannot leak into another.
  auto with = [&](std::function<void(IntroFacts&)> change) {
    IntroFacts f = base;
    change(f);
    return f;
  };
  std::vector<float> speech;
  // A fixed pattern that looks like speech, so the picture is the same on each run. (i * 7) % 10
  // gives 0, 7, 4, 1 and so on, which puts the levels between 0.15 and 0.69: for i = 1 it is 0.15
  // + 0.6 * 0.7 = 0.57.
  for (int i = 0; i < 36; ++i) speech.push_back(0.15f + 0.6f * float((i * 7) % 10) / 10.0f);
  // The second value in each preview says whether the wizard is finished. It is true only for
  // "finish", which uses the test step and still shows the closing page.
  const std::vector<Shot> shots = {
      {"welcome", {S::welcome, false, base}},
      {"microphone", {S::microphone, false, with([](IntroFacts& f) { f.installing = true; })}},
      {"microphone_error",
       {S::microphone, false, with([](IntroFacts& f) { f.installError = "Установка отменена."; })}},
      {"buttons",
       {S::buttons, false, with([](IntroFacts& f) {
          f.micInstalled = true;
          f.askedTrust = true;
        })}},
      {"apps",
       {S::apps, false, with([&](IntroFacts& f) {
          f.micInstalled = true;
          f.trusted = true;
          f.appID = "antigravity";
          f.appName = "Antigravity";
          f.shortcut = antigravity;
        })}},
      {"device",
       {S::device, false, with([](IntroFacts& f) {
          f.micInstalled = true;
          f.trusted = true;
          f.showsHelp = true;
        })}},
      {"test",
       {S::test, false, with([&](IntroFacts& f) {
          f.micInstalled = true;
          f.trusted = true;
          f.deviceName = "Apple Watch Анны";
          f.heard = true;
          f.levels = speech;
        })}},
      {"test_without_device", {S::test, false, with([](IntroFacts& f) { f.skippedDevice = true; })}},
      {"finish",
       {S::test, true, with([&](IntroFacts& f) {
          f.micInstalled = true;
          f.trusted = true;
          f.appName = "Antigravity";
          f.shortcut = antigravity;
          f.deviceName = "Apple Watch Анны";
        })}},
  };
  const QString folder = QString(QUORELL_SCREENSHOT_DIR);
  ASSERT_TRUE(QDir().mkpath(folder));
  for (const auto& shot : shots) {
    // The previous window must go first: open() replaces the view model that it refers to.
    window_.reset();
    open(shot.preview);
    auto* area = window_->findChild<QScrollArea*>("pageArea");
    ASSERT_NE(area, nullptr);
    // Compares the least width the content asks for with the visible part of the scroll area. The
    // shot's name in the message tells which page is too wide.
    EXPECT_LE(area->widget()->minimumSizeHint().width(), area->viewport()->width()) << shot.name;
    const QImage picture = window_->grab().toImage();
    // The picture is in device pixels, so the expected size is multiplied by the window's pixel
    // ratio: 780 by 540 at a ratio of 1, twice that at 2.
    EXPECT_EQ(picture.size(), QSize(780, 540) * window_->devicePixelRatio());
    EXPECT_TRUE(picture.save(folder + "/onboarding_" + QString::fromStdString(shot.name) + ".png"))
        << shot.name;
  }
}

}  // namespace
}  // namespace quorell
