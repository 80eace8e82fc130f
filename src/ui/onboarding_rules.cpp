/*
 * Decides everything the onboarding wizard shows and allows, from an IntroFacts snapshot plus the
 * current step, the furthest step reached and the finished flag. No state is kept here: the caller
 * holds the step, and a button is returned as a title, an IntroAction for the caller to carry out
 * and an enabled flag. isDone() and canOpen() feed the sidebar, startingStep() picks the entry
 * page, and the remaining methods build the page texts. Several rules must agree with each other,
 * above all the two footer buttons and the reason given for a blocked one.
 */
#include "ui/onboarding_rules.hpp"

#include "control/dictation_profiles.hpp"
#include "ui/key_access_texts.hpp"

namespace quorell {
namespace {

// A preview counts the recorded shortcut itself; a live wizard needs a stored custom profile that
// has one, so recording a shortcut is not enough until the profile is added.
bool appsDone(const IntroFacts& facts) {
  return facts.preview ? facts.shortcut.has_value() : facts.customProfileWithShortcut;
}

// The test page may be left without hearing anything only when the user put the device off
// and none has appeared since.
bool testWaitsForNothing(const IntroFacts& facts) {
  // A device that connects after the skip makes this false again, and the test page goes back to
  // waiting for sound.
  return facts.skippedDevice && !facts.deviceName;
}

// The system's own double-fn dictation, stored as a two-tap shortcut of the fn key.
bool isSystemDictation(const Shortcut& shortcut) {
  return shortcut == Shortcut{63, 0, "fn fn", 2};
}

// Without a tray the window is the only way in: closed, it comes back with another start
// (which raises the running Quorell).
constexpr const char* kIntroWindowComesBack =
    "Если окно закрыто, запустите Quorell ещё раз — оно откроется снова.";

}  // namespace

std::string OnboardingRules::stepName(IntroStep step) {
  switch (step) {
    case IntroStep::welcome: return "Знакомство";
    case IntroStep::microphone: return "Микрофон";
    case IntroStep::buttons: return "Кнопки часов";
    case IntroStep::apps: return "Приложение";
    case IntroStep::device: return "Часы или iPhone";
    case IntroStep::test: return "Проверка";
  }
  // Reached only by a value outside the enumerators.
  return {};
}

// Judges a step by the facts alone, not by where the user has been. Welcome and test have no
// lasting result to check, so they are never done and never get a tick in the sidebar.
bool OnboardingRules::isDone(IntroStep step, const IntroFacts& facts) {
  switch (step) {
    case IntroStep::microphone: return facts.micInstalled;
    case IntroStep::buttons: return facts.trusted;
    case IntroStep::apps: return appsDone(facts);
    case IntroStep::device: return facts.deviceName.has_value();
    case IntroStep::welcome:
    case IntroStep::test: return false;
  }
  return false;
}

// A step opens if the user has already reached it, or if its own condition is met further ahead.
// The steps between are not checked: with furthest at microphone (1), a connected device opens
// device (4) even while apps (3) stays closed. Once the wizard is finished, no step opens.
bool OnboardingRules::canOpen(IntroStep step, const IntroFacts& facts, IntroStep furthest,
                              bool finished) {
  if (finished) return false;
  // Relies on the enumerators being numbered in page order.
  if (static_cast<int>(step) <= static_cast<int>(furthest)) return true;
  switch (step) {
    case IntroStep::microphone: return isDone(IntroStep::microphone, facts);
    case IntroStep::buttons: return facts.trusted;
    case IntroStep::apps: return isDone(IntroStep::apps, facts);
    // Sound that has been heard opens this step even when no device name is known, although
    // isDone() still asks for the name.
    case IntroStep::device: return facts.deviceName.has_value() || facts.heard;
    case IntroStep::welcome:
    case IntroStep::test: return false;
  }
  return false;
}

// Resumes at the first unfinished step. With the microphone installed and keys allowed but no
// custom profile, the wizard starts at apps.
IntroStep OnboardingRules::startingStep(const IntroFacts& facts) {
  const bool paired = facts.deviceName.has_value();
  // Welcome is for a completely fresh start: any one of these facts, even a skipped device, is
  // enough to pass it by.
  if (!facts.micInstalled && !facts.trusted && !facts.customProfileWithShortcut && !paired &&
      !facts.skippedDevice) {
    return IntroStep::welcome;
  }
  if (!isDone(IntroStep::microphone, facts)) return IntroStep::microphone;
  if (!facts.trusted) return IntroStep::buttons;
  // Reads the stored-profile fact directly instead of going through appsDone(), so a preview's
  // shortcut does not count here.
  if (!facts.customProfileWithShortcut) return IntroStep::apps;
  // A skipped device does not hold the user back; the test page has its own form for that case.
  if (!paired && !facts.skippedDevice) return IntroStep::device;
  return IntroStep::test;
}

std::vector<SidebarRow> OnboardingRules::sidebar(const IntroFacts& facts, IntroStep step,
                                                 IntroStep furthest, bool finished) {
  std::vector<SidebarRow> rows;
  // Casting the counter needs step values that run from 0 without gaps, and kIntroStepCount must
  // grow along with the enum or the new step gets no row.
  for (int i = 0; i < kIntroStepCount; ++i) {
    const auto each = static_cast<IntroStep>(i);
    SidebarRow row;
    row.label = stepName(each);
    row.spokenLabel = row.label;
    // Done outranks current: a finished step that is also open shows the tick and is spoken as
    // "готово", not as the current step.
    if (isDone(each, facts)) {
      row.marker = StepMarker::done;
      row.spokenLabel += ", готово";
    } else if (!finished && each == step) {
      row.marker = StepMarker::current;
      row.spokenLabel += ", текущий шаг";
    }
    row.enabled = canOpen(each, facts, furthest, finished);
    rows.push_back(row);
  }
  // The finish row is never enabled, so it cannot be used to jump ahead. It becomes current only
  // when the wizard is finished, at which point no step row is marked current.
  SidebarRow last{kFinishRow, finished ? StepMarker::current : StepMarker::pending, kFinishRow,
                  false};
  if (finished) last.spokenLabel += ", текущий шаг";
  rows.push_back(last);
  return rows;
}

bool OnboardingRules::showsBack(IntroStep step, bool finished) {
  return !finished && step != IntroStep::welcome;
}

IntroButton OnboardingRules::primaryButton(IntroStep step, bool finished, const IntroFacts& facts) {
  // Checked before the step, because the step keeps some value even when the finish page is
  // showing.
  if (finished) return {"Закрыть", IntroAction::close, true};
  switch (step) {
    case IntroStep::welcome: return {"Начать настройку", IntroAction::advance, true};
    case IntroStep::microphone:
      // The same button installs and later continues. An earlier error changes only its title, and
      // a running installation disables it, so a second one cannot be started from here.
      if (!facts.micInstalled) {
        return {facts.installError ? "Попробовать снова" : "Установить микрофон…",
                IntroAction::installMic, !facts.installing};
      }
      return {"Продолжить", IntroAction::advance, true};
    case IntroStep::buttons:
      // Until keys are allowed the button asks for permission instead of advancing, so this page
      // offers no way to continue without it.
      if (!facts.trusted) return {"Разрешить…", IntroAction::requestTrust, true};
      return {"Продолжить", IntroAction::advance, true};
    case IntroStep::apps:
      // Needs an application, by id or by name, and a shortcut. continueBlockedReason() tests the
      // same facts, so change both together, or a disabled button may lack its explanation.
      return {"Продолжить", IntroAction::addProfileAndAdvance,
              (facts.appID || facts.appName) && facts.shortcut};
    case IntroStep::device:
      // Continues only with a connected device; going on without one is the job of the secondary
      // button.
      return {"Продолжить", IntroAction::advance, facts.deviceName.has_value()};
    case IntroStep::test:
      return {"Готово", IntroAction::finish, facts.heard || testWaitsForNothing(facts)};
  }
  return {};
}

std::optional<IntroButton> OnboardingRules::secondaryButton(IntroStep step, bool finished,
                                                            const IntroFacts& facts) {
  if (finished) return std::nullopt;
  // "Позже" disappears as soon as a device connects, just when "Продолжить" becomes enabled.
  if (step == IntroStep::device && !facts.deviceName) {
    return IntroButton{"Позже", IntroAction::skipDevice, true};
  }
  // The exact opposite of the condition that enables "Готово", so the test page always has one
  // usable way out. Both buttons lead to the same finish action.
  if (step == IntroStep::test && !facts.heard && !testWaitsForNothing(facts)) {
    return IntroButton{"Пропустить", IntroAction::finish, true};
  }
  return std::nullopt;
}

std::optional<std::string> OnboardingRules::continueBlockedReason(IntroStep step,
                                                                 const IntroFacts& facts) {
  // The device and test pages already say what they wait for; the apps page waits for the user.
  if (step != IntroStep::apps) return std::nullopt;
  // The application comes first: with both missing, the user is asked to choose one before
  // recording a shortcut.
  if (!facts.appID && !facts.appName) return kChooseAppToContinue;
  if (!facts.shortcut) return kRecordShortcutToContinue;
  return std::nullopt;
}

StepHeader OnboardingRules::header(IntroStep step, const IntroFacts& facts) {
  switch (step) {
    case IntroStep::welcome: return {"applewatch", kWelcomeTitle, kWelcomeNeeds};
    case IntroStep::microphone:
      return {"mic.badge.plus", "Микрофон Quorell",
              "Программы слушают микрофоны, а не часы. Quorell добавит в компьютер микрофон, в "
              "который идёт ваш голос с часов. Когда часы молчат, через него звучит обычный "
              "микрофон компьютера, так что в программах ничего перенастраивать не придётся."};
    case IntroStep::buttons:
      // The last sentence comes from keyAccessTexts(), because who grants the right to press keys
      // depends on the routes.
      return {"keyboard", "Кнопки часов",
              "Кнопки на часах нажимают клавиши на компьютере: стрелка отправляет сообщение, "
              "крестик отменяет, колёсико прокручивает. " +
                  keyAccessTexts(facts.inputRoute, facts.grantRoute).whoAllows};
    case IntroStep::apps:
      return {"macwindow", "Где вы диктуете?",
              "Выберите приложение, в котором чаще всего говорите. Когда оно на экране, кнопка "
              "микрофона на часах нажмёт в нём сочетание, которое включает микрофон."};
    case IntroStep::device:
      return {"applewatch.radiowaves.left.and.right", "Подключите часы или iPhone",
              "Подойдут Apple Watch или iPhone с приложением Quorell. Звук идёт напрямую на "
              "компьютер по Wi\u2011Fi или Bluetooth, только на этот компьютер и только после "
              "подтверждения кода."};
    case IntroStep::test:
      // Chosen by the connected device alone, whether or not the user skipped that step; a device
      // that connects while the page is open switches it to the listening text.
      if (facts.deviceName) {
        return {"waveform", "Скажите что-нибудь",
                "Нажмите кнопку микрофона на часах и скажите пару слов. Полоски оживут, когда "
                "звук дойдёт до компьютера."};
      }
      // Starts as a std::string because two string literals cannot be joined with +.
      return {"waveform", "Проверка подождёт",
              std::string("Устройство не подключено, поэтому проверить звук пока нечем. "
                          "Подключите часы или iPhone позже: ") +
                  (facts.hasTray ? "значок Quorell в трее, затем «Настройки…»."
                                 : "окно Quorell, затем «Настройки…». " + std::string(kIntroWindowComesBack))};
  }
  return {};
}

std::vector<Feature> OnboardingRules::welcomeFeatures() {
  return {
      {"mic", "Диктовка в нужном приложении",
       "Кнопка на часах включает микрофон в Claude, ChatGPT или любом поле для текста."},
      {"arrow.up.circle", "Пульт на запястье",
       "Стрелка отправляет, крестик отменяет, колёсико прокручивает."},
      {"terminal", "Claude Code на часах",
       "Разрешайте и отклоняйте запросы Claude, не возвращаясь к компьютеру. Включается в "
       "настройках."},
  };
}

std::vector<std::string> OnboardingRules::microphoneWhatHappens() {
  return {"Система один раз попросит пароль администратора, чтобы установить микрофон."};
}

// Depends only on `installing`, just as microphoneProblems() depends only on installError, so the
// two lines do not exclude each other.
std::optional<std::string> OnboardingRules::microphoneWaiting(const IntroFacts& facts) {
  if (!facts.installing) return std::nullopt;
  return "Устанавливаю микрофон. Система может попросить пароль.";
}

std::vector<StatusTick> OnboardingRules::microphoneTicks(const IntroFacts& facts) {
  // Every program of the user may record here: there is no access line to tick.
  return {{"Микрофон «Quorell» установлен", facts.micInstalled}};
}

std::vector<Problem> OnboardingRules::microphoneProblems(const IntroFacts& facts) {
  std::vector<Problem> problems;
  if (facts.installError) problems.push_back({"Не получилось установить микрофон", *facts.installError});
  return problems;
}

std::vector<std::string> OnboardingRules::buttonsWhatHappens(const IntroFacts& facts) {
  return keyAccessTexts(facts.inputRoute, facts.grantRoute).whatHappens;
}

std::optional<StatusTick> OnboardingRules::buttonsStatus(const IntroFacts& facts) {
  // Permission received outranks the request, so the waiting line goes away even though askedTrust
  // may still be set. With neither, there is no status line.
  if (facts.trusted) return StatusTick{"Разрешение получено", true};
  if (facts.askedTrust) return StatusTick{"Жду, пока система выдаст разрешение…", false};
  return std::nullopt;
}

std::string OnboardingRules::shortcutGroupTitle(const std::string& appName) {
  return "Сочетание в «" + appName + "»";
}

std::optional<std::string> OnboardingRules::shortcutCaption(const IntroFacts& facts) {
  if (!facts.shortcut) return std::nullopt;
  // Falls back from the name to the id, and to an empty text when neither is known.
  const std::string name = facts.appName.value_or(facts.appID.value_or(""));
  // Tested before the application's known shortcut, so double fn gets the system dictation text
  // even for an application whose known shortcut is the same.
  if (isSystemDictation(*facts.shortcut)) {
    return "Подойдёт встроенная диктовка системы (дважды fn). Если в «" + name +
           "» есть своё сочетание для микрофона, нажмите на клавишу и запишите его.";
  }
  // facts.shortcut holds a value by this point, so an empty result from the lookup cannot match
  // and the general caption below is used.
  if (facts.shortcut == DictationProfiles::knownShortcut(facts.appID)) {
    return "В «" + name +
           "» микрофон обычно включается так. Если у вас другое сочетание, нажмите на клавишу и "
           "запишите своё.";
  }
  return "Это сочетание нажмёт кнопка микрофона на часах.";
}

std::string OnboardingRules::displayName(const std::string& name) {
  std::string result = name;
  // Searches from the start after each removal, so a ".app" formed by joining the remaining parts
  // goes too: ".a.apppp" becomes ".app" and then an empty string. The match is made anywhere, not
  // just at the end, so "My.apple" becomes "Myle". Each pass shortens the string by four
  // characters, so the loop ends.
  for (size_t at; (at = result.find(".app")) != std::string::npos;) result.erase(at, 4);
  return result;
}

std::vector<std::string> OnboardingRules::deviceSteps() {
  return {"Откройте Quorell на часах или iPhone.",
          "На компьютере появится окно с кодом из шести цифр.",
          "Если код такой же, как на устройстве, нажмите «Подключить»."};
}

std::string OnboardingRules::deviceStatus(const IntroFacts& facts) {
  return facts.deviceName ? "Подключено: " + *facts.deviceName : "Жду устройство…";
}

// Without a tray the third line points to the window and adds how to reopen it, in the same words
// as header() and finishWhereToFind().
std::vector<std::string> OnboardingRules::deviceHelp(const IntroFacts& facts) {
  return {"• Компьютер и устройство в одной сети Wi\u2011Fi, или на обоих включён Bluetooth.",
          "• Quorell открыт на часах и экран часов не погас.",
          facts.hasTray ? "• Приём на компьютере включён: значок Quorell в трее, переключатель вверху."
                        : "• Приём на компьютере включён: окно Quorell, переключатель вверху. " +
                              std::string(kIntroWindowComesBack),
          "• Часов нет? iPhone с Quorell работает так же."};
}

std::string OnboardingRules::finishWhereToFind(const IntroFacts& facts) {
  if (facts.hasTray) {
    return "Quorell живёт в трее. Там видно, слышит ли компьютер часы, и там же «Настройки…».";
  }
  return "Quorell живёт в своём окне. Там видно, слышит ли компьютер часы, и там же "
         "«Настройки…». " +
         std::string(kIntroWindowComesBack);
}

std::string OnboardingRules::testStatus(const IntroFacts& facts) {
  return facts.heard ? "Звук дошёл до компьютера. Можно диктовать." : "Слушаю…";
}

std::vector<SummaryRow> OnboardingRules::summary(const IntroFacts& facts,
                                                 const std::optional<DictationProfile>& profile) {
  // The application row reads the given profile, not the application and shortcut in the facts. A
  // profile without a shortcut still shows its name, with "без клавиш" beside it. Unfinished items
  // are reported in words rather than left out, so the summary always has four rows.
  return {
      {"mic", "Микрофон", facts.micInstalled ? "Quorell" : "не установлен"},
      {"keyboard", "Кнопки часов", facts.trusted ? "работают" : "нет разрешения"},
      {"macwindow", profile ? profile->name : "Приложение",
       profile && profile->shortcut ? profile->shortcut->label : "без клавиш"},
      {"applewatch", "Устройство", facts.deviceName.value_or("подключите позже")},
  };
}

}  // namespace quorell
