// The onboarding wizard's rules as pure functions of a snapshot: which steps are done, which
// can be opened, where the wizard starts, what the buttons say and do, and what each page
// shows. The widgets draw these values; the view model keeps the state they are computed from.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model/app_model.hpp"
#include "control/dictation_profile.hpp"
#include "platform/key_event_poster.hpp"

namespace quorell {

enum class IntroStep { welcome = 0, microphone = 1, buttons = 2, apps = 3, device = 4, test = 5 };
inline constexpr int kIntroStepCount = 6;

// What every page reads, rebuilt from the live objects (or fixed, for a preview).
struct IntroFacts {
  bool micInstalled = false;
  bool installing = false;
  std::optional<std::string> installError;
  bool trusted = false;
  // The route keys go by, and where the right to press them is given (the portal's dialog or
  // the udev rule).
  InputRoute inputRoute = InputRoute::none;
  InputRoute grantRoute = InputRoute::uinput;
  bool askedTrust = false;
  bool heard = false;
  bool skippedDevice = false;
  bool showsHelp = false;
  std::optional<std::string> appName;
  std::optional<std::string> appID;
  std::optional<Shortcut> shortcut;
  std::optional<std::string> deviceName;
  std::vector<float> levels;
  // The key presser holds a profile that is not built in and has a shortcut. A preview has no
  // live profiles: its apps step is done when `shortcut` is set.
  bool customProfileWithShortcut = false;
  bool preview = false;
  // Whether the desktop shows a tray: without one Quorell lives in its own window, and the
  // texts send the user there instead.
  bool hasTray = true;
  bool operator==(const IntroFacts&) const = default;
};

enum class IntroAction {
  advance,
  installMic,
  requestTrust,
  addProfileAndAdvance,
  skipDevice,
  finish,
  close,
};

struct IntroButton {
  std::string title;
  IntroAction action = IntroAction::advance;
  bool enabled = true;
  bool operator==(const IntroButton&) const = default;
};

enum class StepMarker { done, current, pending };

struct SidebarRow {
  std::string label;
  StepMarker marker = StepMarker::pending;
  std::string spokenLabel;
  bool enabled = false;
  bool operator==(const SidebarRow&) const = default;
};

// A line with a tick: filled once `done`.
struct StatusTick {
  std::string text;
  bool done = false;
  bool operator==(const StatusTick&) const = default;
};

struct Problem {
  std::string title;
  std::string text;
  bool operator==(const Problem&) const = default;
};

struct SummaryRow {
  std::string symbol;
  std::string label;
  std::string value;
  bool operator==(const SummaryRow&) const = default;
};

struct Feature {
  std::string symbol;
  std::string title;
  std::string text;
};

// The page header every step shows.
struct StepHeader {
  std::string symbol;
  std::string title;
  std::string why;
  bool operator==(const StepHeader&) const = default;
};

class OnboardingRules {
 public:
  static constexpr const char* kWindowTitle = "Добро пожаловать в Quorell";
  static constexpr float kHeardLevel = 0.08f;
  static constexpr const char* kBack = "Назад";
  static constexpr const char* kWhatHappens = "Что произойдёт";
  static constexpr const char* kAppPlaceholder = "Выбрать приложение…";
  static constexpr const char* kOtherApp = "Другое:";
  static constexpr const char* kMoreAppsLater = "Другие приложения можно добавить потом в настройках.";
  static constexpr const char* kHelpTitle = "Окно с кодом не появляется";
  static constexpr const char* kQrAccessibleName = "QR-код со ссылкой на Quorell";
  static constexpr const char* kQrText = "Нет приложения?\nНаведите камеру iPhone";

  // The sidebar's label of a step; "Готово" is the finish page's row.
  static std::string stepName(IntroStep step);
  static constexpr const char* kFinishRow = "Готово";

  static bool isDone(IntroStep step, const IntroFacts& facts);
  static bool canOpen(IntroStep step, const IntroFacts& facts, IntroStep furthest, bool finished);
  // Where a freshly opened window starts.
  static IntroStep startingStep(const IntroFacts& facts);

  // One row per step, then the finish page's row.
  static std::vector<SidebarRow> sidebar(const IntroFacts& facts, IntroStep step,
                                         IntroStep furthest, bool finished);
  static bool showsBack(IntroStep step, bool finished);
  static IntroButton primaryButton(IntroStep step, bool finished, const IntroFacts& facts);
  static std::optional<IntroButton> secondaryButton(IntroStep step, bool finished,
                                                    const IntroFacts& facts);
  // Why "Продолжить" cannot be pressed yet, where the page itself does not show it; nothing
  // when it can.
  static constexpr const char* kChooseAppToContinue = "Выберите приложение, чтобы продолжить.";
  static constexpr const char* kRecordShortcutToContinue = "Запишите сочетание, чтобы продолжить.";
  static std::optional<std::string> continueBlockedReason(IntroStep step, const IntroFacts& facts);

  static StepHeader header(IntroStep step, const IntroFacts& facts);

  // Welcome page.
  static constexpr const char* kWelcomeTitle = "Говорите в часы.\nТекст появится на компьютере.";
  static constexpr const char* kWelcomeNeeds =
      "Понадобятся Apple Watch или iPhone с приложением Quorell.";
  static std::vector<Feature> welcomeFeatures();

  // Microphone page.
  static std::vector<std::string> microphoneWhatHappens();
  static std::optional<std::string> microphoneWaiting(const IntroFacts& facts);
  static std::vector<StatusTick> microphoneTicks(const IntroFacts& facts);
  static std::vector<Problem> microphoneProblems(const IntroFacts& facts);

  // Buttons page.
  static std::vector<std::string> buttonsWhatHappens(const IntroFacts& facts);
  static std::optional<StatusTick> buttonsStatus(const IntroFacts& facts);

  // Apps page.
  static std::string shortcutGroupTitle(const std::string& appName);
  static std::optional<std::string> shortcutCaption(const IntroFacts& facts);
  // The application's name as the quick picks show it: every ".app" removed.
  static std::string displayName(const std::string& name);

  // Device page.
  static std::vector<std::string> deviceSteps();
  static std::string deviceStatus(const IntroFacts& facts);
  static std::vector<std::string> deviceHelp(const IntroFacts& facts);

  // Test page.
  static std::string testStatus(const IntroFacts& facts);

  // Finish page.
  static constexpr const char* kFinishSymbol = "checkmark.circle.fill";
  static constexpr const char* kFinishTitle = "Всё готово";
  static constexpr const char* kFinishText =
      "Нажмите кнопку микрофона на часах и говорите. Текст появится там, где стоит курсор.";
  // Where Quorell stays after the wizard: the tray, or its window and how to bring it back.
  static std::string finishWhereToFind(const IntroFacts& facts);
  // The application row shows `profile`, the dictation profile the wizard leaves in use
  // ("Приложение", "без клавиш" when there is none).
  static std::vector<SummaryRow> summary(const IntroFacts& facts,
                                         const std::optional<DictationProfile>& profile);

  // The sidebar's headline.
  static constexpr const char* kSidebarTitle = "Quorell";
  static constexpr const char* kSidebarSubtitle = "Настройка";
  static constexpr const char* kSidebarDuration = "Займёт около двух минут";
};

}  // namespace quorell
