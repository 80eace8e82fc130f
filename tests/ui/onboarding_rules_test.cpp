// The wizard's rules over fixed snapshots, table by table.
#include "ui/onboarding_rules.hpp"

#include <gtest/gtest.h>

// GCC 12 at -O3 sees the tables' strings as possibly uninitialised (a known false positive for
// large initializer lists).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace quorell {
namespace {

using S = IntroStep;
using R = OnboardingRules;

// Its key and modifiers differ from the ⌃ B that the caption test treats as known for
// "antigravity", so there it serves as the user's own choice.
const Shortcut kCommandD{2, 0x100000, "⌘ D", std::nullopt};

// The facts that let the wizard start on its last page. Neither heard nor skippedDevice is set:
// the sound check is what remains to be done there.
IntroFacts allDone() {
  IntroFacts f;
  f.micInstalled = true;
  f.trusted = true;
  f.customProfileWithShortcut = true;
  f.deviceName = "Мои часы";
  return f;
}

// The start is the first unfinished step in the order microphone, buttons, apps, device, test. The
// welcome page comes up only when nothing at all has been done; a single fact, even a skipped
// device, moves past it.
TEST(OnboardingRules, StartingPageForEachCombinationOfFacts) {
  struct Case {
    std::string name;
    std::function<void(IntroFacts&)> arrange;
    IntroStep expected;
  };
  // Two kinds of case share the table. Those that assign {} wipe the finished facts and add at
  // most one; the others take a single fact away from the finished set.
  const std::vector<Case> cases = {
      {"nothing yet", [](IntroFacts& f) { f = {}; }, S::welcome},
      {"only trusted", [](IntroFacts& f) { f = {}; f.trusted = true; }, S::microphone},
      {"only a device", [](IntroFacts& f) { f = {}; f.deviceName = "x"; }, S::microphone},
      {"only the device skipped", [](IntroFacts& f) { f = {}; f.skippedDevice = true; },
       S::microphone},
      {"only a custom profile", [](IntroFacts& f) { f = {}; f.customProfileWithShortcut = true; },
       S::microphone},
      {"microphone done, not trusted", [](IntroFacts& f) { f.trusted = false; }, S::buttons},
      {"no custom profile", [](IntroFacts& f) { f.customProfileWithShortcut = false; }, S::apps},
      {"no device", [](IntroFacts& f) { f.deviceName.reset(); }, S::device},
      {"no device but skipped",
       [](IntroFacts& f) {
         // Skipping counts as having dealt with the device, so the start moves on to the test
         // instead of returning to the device page.
         f.deviceName.reset();
         f.skippedDevice = true;
       },
       S::test},
      {"everything done", [](IntroFacts&) {}, S::test},
  };
  for (const auto& c : cases) {
    IntroFacts f = allDone();
    c.arrange(f);
    EXPECT_EQ(R::startingStep(f), c.expected) << c.name;
  }
}

// A step opens in one of two ways: it lies at or before the furthest step reached, or its own fact
// is already true. Buttons with furthest at microphone stays shut until trusted, and once trusted
// it opens even from the welcome page.
TEST(OnboardingRules, CanOpenEachStep) {
  struct Case {
    std::string name;
    IntroStep step;
    IntroStep furthest;
    std::function<void(IntroFacts&)> arrange;
    bool expected;
  };
  auto none = [](IntroFacts&) {};
  // The test step is the exception: it has no fact of its own, so even with everything done and
  // sound heard it opens only once reached.
  const std::vector<Case> cases = {
      {"welcome is always at or before furthest", S::welcome, S::welcome, none, true},
      {"microphone not reached and not done", S::microphone, S::welcome, none, false},
      {"microphone done", S::microphone, S::welcome,
       [](IntroFacts& f) { f.micInstalled = true; }, true},
      {"buttons trusted", S::buttons, S::welcome, [](IntroFacts& f) { f.trusted = true; }, true},
      {"buttons not trusted", S::buttons, S::microphone, none, false},
      {"buttons reached", S::buttons, S::buttons, none, true},
      {"apps with a custom profile", S::apps, S::welcome,
       [](IntroFacts& f) { f.customProfileWithShortcut = true; }, true},
      {"apps with only a chosen shortcut (live)", S::apps, S::welcome,
       [](IntroFacts& f) { f.shortcut = kCommandD; }, false},
      {"apps in a preview with a shortcut", S::apps, S::welcome,
       [](IntroFacts& f) {
         // In a preview a chosen shortcut is enough to count the page as done. In the live case
         // just above, the same shortcut without a custom profile does not open it.
         f.preview = true;
         f.shortcut = kCommandD;
       },
       true},
      {"device paired", S::device, S::welcome, [](IntroFacts& f) { f.deviceName = "x"; }, true},
      {"device heard", S::device, S::welcome, [](IntroFacts& f) { f.heard = true; }, true},
      {"device neither", S::device, S::apps, none, false},
      {"test never by facts", S::test, S::device,
       [](IntroFacts& f) { f = allDone(); f.heard = true; }, false},
      {"test once reached", S::test, S::test, none, true},
  };
  for (const auto& c : cases) {
    // Starts from blank facts, unlike the starting-page test, so whatever opens a step is what its
    // case has set.
    IntroFacts f;
    c.arrange(f);
    EXPECT_EQ(R::canOpen(c.step, f, c.furthest, false), c.expected) << c.name;
    // Nothing opens once finished.
    EXPECT_FALSE(R::canOpen(c.step, f, c.furthest, true)) << c.name;
  }
}

TEST(OnboardingRules, SidebarLetsTheUserJumpToDoneStepsFromTheWelcomePage) {
  IntroFacts f;
  f.micInstalled = true;
  f.trusted = true;
  // The user has not gone beyond the welcome page, so microphone and buttons can be enabled only
  // by their facts, not by progress.
  const auto rows = R::sidebar(f, S::welcome, S::welcome, false);
  ASSERT_EQ(rows.size(), 7u);
  // The third text is the spoken label: the title plus "текущий шаг" or "готово", and the bare
  // title while pending. The seventh row is the finish page, which follows the six steps.
  const std::vector<SidebarRow> expected = {
      {"Знакомство", StepMarker::current, "Знакомство, текущий шаг", true},
      {"Микрофон", StepMarker::done, "Микрофон, готово", true},
      {"Кнопки часов", StepMarker::done, "Кнопки часов, готово", true},
      {"Приложение", StepMarker::pending, "Приложение", false},
      {"Часы или iPhone", StepMarker::pending, "Часы или iPhone", false},
      {"Проверка", StepMarker::pending, "Проверка", false},
      {"Готово", StepMarker::pending, "Готово", false},
  };
  EXPECT_EQ(rows, expected);

  // Finished: no current step, nothing opens, the finish row is current.
  const auto done = R::sidebar(f, S::test, S::test, true);
  // The test row falls back to pending rather than done once the wizard finishes, because the
  // current marker has moved to the finish row.
  EXPECT_EQ(done[5], (SidebarRow{"Проверка", StepMarker::pending, "Проверка", false}));
  // A finished wizard keeps its done markers but disables the rows: the marker follows the facts,
  // and enabled follows whether the step may be opened.
  EXPECT_EQ(done[1].marker, StepMarker::done);
  EXPECT_FALSE(done[1].enabled);
  EXPECT_EQ(done[6], (SidebarRow{"Готово", StepMarker::current, "Готово, текущий шаг", false}));
}

// The primary button's label, action and enabled state can change separately. After an install
// error only the label changes, while installing only enabled does, and on the apps page the
// action is the same whether or not it can be pressed.
TEST(OnboardingRules, PrimaryAndSecondaryButtons) {
  struct Case {
    std::string name;
    IntroStep step;
    bool finished;
    std::function<void(IntroFacts&)> arrange;
    IntroButton primary;
    std::optional<IntroButton> secondary;
  };
  using A = IntroAction;
  auto none = [](IntroFacts&) {};
  const std::vector<Case> cases = {
      {"welcome", S::welcome, false, none, {"Начать настройку", A::advance, true}, std::nullopt},
      {"microphone to install", S::microphone, false, none,
       {"Установить микрофон…", A::installMic, true}, std::nullopt},
      {"microphone installing", S::microphone, false, [](IntroFacts& f) { f.installing = true; },
       {"Установить микрофон…", A::installMic, false}, std::nullopt},
      {"microphone after an error", S::microphone, false,
       [](IntroFacts& f) { f.installError = "Установка отменена."; },
       {"Попробовать снова", A::installMic, true}, std::nullopt},
      {"microphone done", S::microphone, false, [](IntroFacts& f) { f.micInstalled = true; },
       {"Продолжить", A::advance, true}, std::nullopt},
      {"buttons not trusted", S::buttons, false, none, {"Разрешить…", A::requestTrust, true}, std::nullopt},
      {"buttons trusted", S::buttons, false, [](IntroFacts& f) { f.trusted = true; },
       {"Продолжить", A::advance, true}, std::nullopt},
      {"apps without a choice", S::apps, false, none,
       {"Продолжить", A::addProfileAndAdvance, false}, std::nullopt},
      {"apps chosen without a shortcut", S::apps, false,
       [](IntroFacts& f) { f.appID = "org.gnome.TextEditor"; },
       {"Продолжить", A::addProfileAndAdvance, false}, std::nullopt},
      {"apps chosen with a shortcut", S::apps, false,
       [](IntroFacts& f) {
         // Both parts are needed. The case above has the application but no shortcut, and its
         // button stays disabled.
         f.appID = "antigravity";
         f.shortcut = kCommandD;
       },
       {"Продолжить", A::addProfileAndAdvance, true}, std::nullopt},
      {"device none", S::device, false, none, {"Продолжить", A::advance, false},
       IntroButton{"Позже", A::skipDevice, true}},
      {"device paired", S::device, false, [](IntroFacts& f) { f.deviceName = "x"; },
       {"Продолжить", A::advance, true}, std::nullopt},
      {"test not heard", S::test, false, [](IntroFacts& f) { f.deviceName = "x"; },
       {"Готово", A::finish, false}, IntroButton{"Пропустить", A::finish, true}},
      {"test heard", S::test, false,
       [](IntroFacts& f) {
         // Once sound is heard the primary button can finish, so the second button with the same
         // finish action disappears.
         f.deviceName = "x";
         f.heard = true;
       },
       {"Готово", A::finish, true}, std::nullopt},
      {"test after skipping the device", S::test, false,
       [](IntroFacts& f) { f.skippedDevice = true; }, {"Готово", A::finish, true}, std::nullopt},
      {"test skipped but a device came since", S::test, false,
       [](IntroFacts& f) {
         // A paired device outweighs the earlier skip: there is something to test again, so the
         // primary button waits for sound and skipping is offered. With the skip alone, the case
         // above, it may finish at once.
         f.skippedDevice = true;
         f.deviceName = "x";
       },
       {"Готово", A::finish, false}, IntroButton{"Пропустить", A::finish, true}},
      {"test without a device, not skipped", S::test, false, none, {"Готово", A::finish, false},
       IntroButton{"Пропустить", A::finish, true}},
      {"finished", S::test, true, none, {"Закрыть", A::close, true}, std::nullopt},
  };
  for (const auto& c : cases) {
    IntroFacts f;
    c.arrange(f);
    EXPECT_EQ(R::primaryButton(c.step, c.finished, f), c.primary) << c.name;
    // A second button appears just where the primary one may be blocked for long: "Позже" without
    // a device and "Пропустить" before any sound. It gives the user a way on.
    EXPECT_EQ(R::secondaryButton(c.step, c.finished, f), c.secondary) << c.name;
  }
  // There is no page before the welcome page, and after finishing there is no way back, even
  // though the step is still test.
  EXPECT_FALSE(R::showsBack(S::welcome, false));
  EXPECT_TRUE(R::showsBack(S::microphone, false));
  EXPECT_FALSE(R::showsBack(S::test, true));
}

TEST(OnboardingRules, SaysWhyContinueIsDisabled) {
  struct Case {
    std::string name;
    IntroStep step;
    std::function<void(IntroFacts&)> arrange;
    std::optional<std::string> expected;
  };
  auto none = [](IntroFacts&) {};
  // The two reasons are asked for in turn, application first. With a shortcut but no application
  // the answer is still this one, not the request to record.
  const std::optional<std::string> chooseApp = "Выберите приложение, чтобы продолжить.";
  const std::optional<std::string> record = "Запишите сочетание, чтобы продолжить.";
  const std::vector<Case> cases = {
      {"apps without a choice", S::apps, none, chooseApp},
      {"apps with only a shortcut", S::apps, [](IntroFacts& f) { f.shortcut = kCommandD; },
       chooseApp},
      {"apps chosen by id, no shortcut", S::apps,
       [](IntroFacts& f) { f.appID = "org.gnome.TextEditor"; }, record},
      {"apps chosen by name only, no shortcut", S::apps,
       [](IntroFacts& f) { f.appName = "Текстовый редактор"; }, record},
      {"apps chosen with a shortcut", S::apps,
       [](IntroFacts& f) {
         f.appID = "antigravity";
         f.shortcut = kCommandD;
       },
       std::nullopt},
      {"apps by name with a shortcut", S::apps,
       [](IntroFacts& f) {
         // A name without an id is a full choice too, so an application known only by its name
         // does not block the page.
         f.appName = "Текстовый редактор";
         f.shortcut = kCommandD;
       },
       std::nullopt},
      // These pages say themselves what they wait for.
      {"device without one", S::device, none, std::nullopt},
      {"test not heard", S::test, [](IntroFacts& f) { f.deviceName = "x"; }, std::nullopt},
      {"microphone installing", S::microphone, [](IntroFacts& f) { f.installing = true; },
       std::nullopt},
  };
  for (const auto& c : cases) {
    IntroFacts f;
    c.arrange(f);
    const auto reason = R::continueBlockedReason(c.step, f);
    EXPECT_EQ(reason, c.expected) << c.name;
    // On the apps page a reason is shown exactly while the button is disabled.
    if (c.step == S::apps) {
      // Compared only for the apps page. On the device and test pages the button can be disabled
      // while no reason is given, so the equality would not hold there.
      EXPECT_EQ(reason.has_value(), !R::primaryButton(c.step, false, f).enabled) << c.name;
    }
  }
}

// The caption depends on the pair of application id and shortcut. The same ⌘ D gets the general
// sentence for a known and an unknown application, while ⌃ B with "antigravity" gets the one about
// the usual shortcut.
TEST(OnboardingRules, CaptionForTheProposedShortcut) {
  struct Case {
    std::string name;
    std::optional<std::string> appID;
    std::optional<Shortcut> shortcut;
    std::optional<std::string> expected;
  };
  // The last value of Shortcut separates the two fn cases: with 2 it is read as a double press and
  // named as system dictation, and without a value fn is an ordinary shortcut.
  const std::vector<Case> cases = {
      {"no shortcut", "antigravity", std::nullopt, std::nullopt},
      {"system dictation", "org.gnome.TextEditor", Shortcut{63, 0, "fn fn", 2},
       "Подойдёт встроенная диктовка системы (дважды fn). Если в «Редактор» есть своё сочетание "
       "для микрофона, нажмите на клавишу и запишите его."},
      {"fn once is not system dictation", "org.gnome.TextEditor", Shortcut{63, 0, "fn", std::nullopt},
       "Это сочетание нажмёт кнопка микрофона на часах."},
      {"the known shortcut", "antigravity", Shortcut{11, 0x40000, "⌃ B", std::nullopt},
       "В «Редактор» микрофон обычно включается так. Если у вас другое сочетание, нажмите на "
       "клавишу и запишите своё."},
      {"another shortcut for a known application", "antigravity", kCommandD,
       "Это сочетание нажмёт кнопка микрофона на часах."},
      {"recorded for an unknown application", "org.gnome.TextEditor", kCommandD,
       "Это сочетание нажмёт кнопка микрофона на часах."},
  };
  for (const auto& c : cases) {
    IntroFacts f;
    f.appID = c.appID;
    // The name is the same in all cases, while the ids differ. The captions quote the name, so the
    // choice between them cannot come from it.
    f.appName = "Редактор";
    f.shortcut = c.shortcut;
    EXPECT_EQ(R::shortcutCaption(f), c.expected) << c.name;
  }
}

TEST(OnboardingRules, PagesSpeakOfThisComputer) {
  IntroFacts f;
  EXPECT_EQ(R::deviceSteps()[1], "На компьютере появится окно с кодом из шести цифр.");
  EXPECT_EQ(R::deviceStatus(f), "Жду устройство…");
  f.deviceName = "Мои часы";
  EXPECT_EQ(R::deviceStatus(f), "Подключено: Мои часы");
  EXPECT_EQ(R::header(S::test, f).title, "Скажите что-нибудь");
  EXPECT_EQ(R::testStatus(f), "Слушаю…");
  f.heard = true;
  EXPECT_EQ(R::testStatus(f), "Звук дошёл до компьютера. Можно диктовать.");
  // Sound is still marked as heard, but without a device the title says the test must wait: the
  // device decides the header, heard decides the status line.
  f.deviceName.reset();
  EXPECT_EQ(R::header(S::test, f).title, "Проверка подождёт");
  EXPECT_EQ(R::displayName("Claude.app"), "Claude");
  // Each ".app" is removed, not just the one at the end, so a name with two of them loses both and
  // keeps the space between the words.
  EXPECT_EQ(R::displayName("My.app Studio.app"), "My Studio");
}

// Without a tray the user is sent to the window and told how to bring it back; no text speaks
// of a tray that is not there.
TEST(OnboardingRules, TextsPointWhereQuorellLives) {
  struct Case {
    bool hasTray;
    std::string skippedTest;
    std::string deviceHelp;
    std::string finish;
  };
  // This sentence belongs to the texts for a desktop without a tray, where a closed window leaves
  // no icon to click. It is shared so that the three expected texts cannot drift apart.
  const std::string reopen = "Если окно закрыто, запустите Quorell ещё раз — оно откроется снова.";
  const std::vector<Case> cases = {
      {true,
       "Устройство не подключено, поэтому проверить звук пока нечем. Подключите часы или iPhone "
       "позже: значок Quorell в трее, затем «Настройки…».",
       "• Приём на компьютере включён: значок Quorell в трее, переключатель вверху.",
       "Quorell живёт в трее. Там видно, слышит ли компьютер часы, и там же «Настройки…»."},
      {false,
       "Устройство не подключено, поэтому проверить звук пока нечем. Подключите часы или iPhone "
       "позже: окно Quorell, затем «Настройки…». " + reopen,
       "• Приём на компьютере включён: окно Quorell, переключатель вверху. " + reopen,
       "Quorell живёт в своём окне. Там видно, слышит ли компьютер часы, и там же «Настройки…». " +
           reopen},
  };
  for (const auto& c : cases) {
    // No device is set, so header() gives the text for a test that cannot be made yet, which is
    // the one that mentions where to find the settings.
    IntroFacts f;
    f.hasTray = c.hasTray;
    EXPECT_EQ(R::header(S::test, f).why, c.skippedTest) << c.hasTray;
    const auto help = R::deviceHelp(f);
    // Guards the index below: the tray-dependent line is the third of four.
    ASSERT_EQ(help.size(), 4u);
    EXPECT_EQ(help[2], c.deviceHelp) << c.hasTray;
    EXPECT_EQ(R::finishWhereToFind(f), c.finish) << c.hasTray;
    // Joins the texts and looks for the word in the whole, in both directions: it must occur with
    // a tray and must not occur without one, including in help lines that are not compared one by
    // one.
    std::string all = R::header(S::test, f).why + R::finishWhereToFind(f);
    for (const auto& line : help) all += line;
    EXPECT_EQ(all.find("трее") != std::string::npos, c.hasTray) << c.hasTray;
  }
}

TEST(OnboardingRules, MicrophonePageLinesFollowTheFacts) {
  IntroFacts f;
  // Every program may record here: there is no access line to tick.
  EXPECT_EQ(R::microphoneTicks(f),
            (std::vector<StatusTick>{{"Микрофон «Quorell» установлен", false}}));
  EXPECT_EQ(R::microphoneWhatHappens().size(), 1u);
  EXPECT_EQ(R::microphoneWaiting(f), std::nullopt);
  f.installing = true;
  EXPECT_EQ(R::microphoneWaiting(f), "Устанавливаю микрофон. Система может попросить пароль.");

  // An installed microphone and a leftover error are set together to show that they are judged
  // separately: the tick follows micInstalled, and the problem list follows installError until it
  // is cleared.
  f = {};
  f.micInstalled = true;
  f.installError = "Установка отменена.";
  EXPECT_EQ(R::microphoneTicks(f),
            (std::vector<StatusTick>{{"Микрофон «Quorell» установлен", true}}));
  EXPECT_EQ(R::microphoneProblems(f),
            (std::vector<Problem>{{"Не получилось установить микрофон", "Установка отменена."}}));
  f.installError.reset();
  EXPECT_TRUE(R::microphoneProblems(f).empty());

  f = {};
  EXPECT_EQ(R::buttonsStatus(f), std::nullopt);
  // Before the user asks there is no status at all. Asking brings the waiting line, and being
  // trusted replaces it even though askedTrust stays true.
  f.askedTrust = true;
  EXPECT_EQ(R::buttonsStatus(f), (StatusTick{"Жду, пока система выдаст разрешение…", false}));
  f.trusted = true;
  EXPECT_EQ(R::buttonsStatus(f), (StatusTick{"Разрешение получено", true}));
}

// Blank facts and no profile give the fallback wording in each row, so the finish page can be
// shown to a user who skipped steps.
TEST(OnboardingRules, FinishSummary) {
  IntroFacts f;
  EXPECT_EQ(R::summary(f, std::nullopt),
            (std::vector<SummaryRow>{{"mic", "Микрофон", "не установлен"},
                                     {"keyboard", "Кнопки часов", "нет разрешения"},
                                     {"macwindow", "Приложение", "без клавиш"},
                                     {"applewatch", "Устройство", "подключите позже"}}));
  f = allDone();
  // With a profile the third row changes in both columns: its name replaces the word "Приложение",
  // and the shortcut's label becomes the value.
  DictationProfile profile;
  profile.name = "Antigravity";
  profile.shortcut = Shortcut{11, 0x40000, "⌃ B", std::nullopt};
  EXPECT_EQ(R::summary(f, profile),
            (std::vector<SummaryRow>{{"mic", "Микрофон", "Quorell"},
                                     {"keyboard", "Кнопки часов", "работают"},
                                     {"macwindow", "Antigravity", "⌃ B"},
                                     {"applewatch", "Устройство", "Мои часы"}}));
  // A profile without a shortcut reads the same in the value column as having no profile, so an
  // empty label never reaches the page.
  profile.shortcut.reset();
  EXPECT_EQ(R::summary(f, profile)[2].value, "без клавиш");
}

}  // namespace
}  // namespace quorell
