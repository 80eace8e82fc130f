// Turns the watch's remote commands into key presses and smooth scrolling in the frontmost
// application, and keeps the selected dictation profile following the application in front.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "control/dictation_profiles.hpp"
#include "link/payloads.hpp"
#include "platform/clock.hpp"
#include "platform/key_event_poster.hpp"
#include "platform/main_queue.hpp"
#include "platform/observable.hpp"
#include "platform/user_defaults.hpp"
#include "platform/workspace.hpp"

namespace quorell {

struct KeyPresserEnvironment {
  KeyPresserEnvironment(MainQueue& queue, const Clock& time, UserDefaults& settings,
                        KeyEventPoster& events, Workspace& desktop)
      : mainQueue(queue), clock(time), defaults(settings), poster(events), workspace(desktop) {}

  MainQueue& mainQueue;
  const Clock& clock;
  UserDefaults& defaults;
  KeyEventPoster& poster;
  Workspace& workspace;
  // This application's own identifier: its coming to the front never changes the profile.
  std::optional<std::string> ownEntryID;
  // Pauses the main thread inside one press (between taps, within an fn tap); empty: a real
  // sleep. Tests move a virtual clock instead.
  std::function<void(double seconds)> sleep;
};

// Main thread only: handle, the scheduled actions, the scroll timer and activation
// notifications all run there.
class KeyPresser {
 public:
  static constexpr uint16_t kReturn = 36;
  static constexpr uint16_t kTab = 48;
  static constexpr uint16_t kEscape = 53;
  static constexpr uint16_t kFn = 63;
  static constexpr double kKeyGap = 0.05;
  static constexpr double kSuggestionReturnDelay = 0.12;
  static constexpr double kHoldInFront = 0.45;
  static constexpr double kHoldBringingForward = 0.85;
  static constexpr double kBringForwardGap = 0.4;
  static constexpr double kStartGap = 0.3;
  static constexpr double kStopExtraDelay = 0.35;
  static constexpr double kStopGap = 0.6;
  static constexpr double kTapPause = 0.12;
  static constexpr double kFnDownTime = 0.04;
  static constexpr double kStopRetryInterval = 0.25;
  static constexpr double kStopRetryWindow = 2.0;
  static constexpr double kStopAfterStartWindow = 3.0;
  static constexpr double kNoSwitchAfterStart = 3.0;
  static constexpr double kTrustAskInterval = 60.0;
  // How long the command that opened the desktop's consent waits for it: a restored grant
  // answers in a moment, a user in the dialog within seconds; later it would land somewhere
  // the user no longer expects it.
  static constexpr double kHeldCommandLifetime = 20.0;
  // How long after the consent that command goes: the dialog's window is gone by then.
  static constexpr double kAfterConsentDelay = 0.5;
  static constexpr int32_t kScrollStep = 44;
  static constexpr double kScrollInterval = 1.0 / 120.0;

  // Loads the profiles and starts following application activation.
  explicit KeyPresser(KeyPresserEnvironment env);
  ~KeyPresser();
  KeyPresser(const KeyPresser&) = delete;
  KeyPresser& operator=(const KeyPresser&) = delete;

  // The profile list, the selection, the version and onProfilesChange.
  DictationProfiles& profileStore() { return profiles_; }
  const DictationProfiles& profileStore() const { return profiles_; }

  Observable<bool> isTrusted{false};
  // Kept equal by the app model to the last answer of isRecordingNow.
  Observable<bool> isDictating{false};
  Observable<std::optional<RemoteCommand>> lastCommand;

  // Installed by the app model right after creation.
  std::function<double()> bufferedSeconds = [] { return 0.0; };
  std::function<void(double)> holdAudio = [](double) {};
  std::function<bool()> isRecordingNow = [] { return false; };

  void handle(RemoteCommand command, std::optional<uint8_t> value);

  // For the user interface and tests.
  const std::optional<DictationProfile>& holding() const { return holding_; }
  double pendingScroll() const { return pendingScroll_; }
  bool isScrolling() const { return scrollTimer_ != nullptr; }

 private:
  using Action = std::function<void()>;

  double now() const;
  void pause(double seconds);
  // Runs `action` on the main queue no earlier than `delay` from now and no earlier than
  // the gap left by the action scheduled before it.
  void schedule(Action action, double delay, double gap);
  Action guarded(std::function<void(KeyPresser&)> action);
  void pressFixedKey(uint16_t keyCode);
  void startDictation();
  void stopDictation();
  void pressShortcut(const DictationProfile& profile);
  void tapShortcut(const Shortcut& shortcut);
  void releaseShortcut(const DictationProfile& profile, double deadline);
  void scroll(double pixels);
  void scrollTick();
  // Shows the prompt (at most once a minute); true when it did.
  bool askForTrust();
  void trustAnswered();
  void appActivated(const RunningApplication& application);

  KeyPresserEnvironment env_;
  DictationProfiles profiles_;
  double readyAt_;
  std::optional<DictationProfile> holding_;
  double lastStartPress_;
  std::optional<double> lastTrustAsk_;
  // The command whose prompt opened the desktop's consent, kept until that is answered.
  struct HeldCommand {
    RemoteCommand command;
    std::optional<uint8_t> value;
    double at;
  };
  std::optional<HeldCommand> held_;
  double pendingScroll_ = 0;
  std::unique_ptr<RepeatingTimer> scrollTimer_;
  // Scheduled actions and observers hold this weakly: once the presser is gone they do nothing.
  std::shared_ptr<KeyPresser*> self_;
};

}  // namespace quorell
