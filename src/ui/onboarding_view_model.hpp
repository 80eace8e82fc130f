// The onboarding wizard's state over the app model and the key presser: the page shown, how far
// the user got, the application chosen with its shortcut, and the automatic progress that moves
// the wizard on while the user grants permissions or pairs elsewhere. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/app_model.hpp"
#include "platform/key_event_poster.hpp"
#include "platform/main_queue.hpp"
#include "platform/user_defaults.hpp"
#include "platform/workspace.hpp"
#include "ui/onboarding_rules.hpp"

namespace quorell {

// A fixed state to draw instead of the live one (screenshots, documentation).
struct IntroPreview {
  IntroStep step = IntroStep::welcome;
  bool finished = false;
  IntroFacts facts;
};

class OnboardingViewModel {
 public:
  static constexpr double kProgressInterval = 1.0;

  // The application identifiers the quick picks offer, in order: each desktop application
  // under the identifier it has where it exists.
  static const std::vector<std::string>& quickPickCandidates();

  struct Environment {
    Environment(AppModel& theModel, KeyEventPoster& keys, UserDefaults& settings, MainQueue& queue,
                Workspace& desktop)
        : model(theModel), poster(keys), defaults(settings), mainQueue(queue), workspace(desktop) {}

    AppModel& model;
    KeyEventPoster& poster;  // the trust check
    UserDefaults& defaults;
    MainQueue& mainQueue;
    Workspace& workspace;
    // Asks for the right to post keys (the shell's password prompt); trust is looked at again
    // by the automatic progress.
    std::function<void()> requestTrust;
    // The system's microphone authorisation, where the system has one; empty: nothing to ask.
    // Closes the window.
    std::function<void()> dismiss;
    // Whether the desktop shows a tray now (one may come up after the start); empty: it does.
    std::function<bool()> hasTray;
  };

  explicit OnboardingViewModel(Environment env, std::optional<IntroPreview> preview = {});
  ~OnboardingViewModel();
  OnboardingViewModel(const OnboardingViewModel&) = delete;
  OnboardingViewModel& operator=(const OnboardingViewModel&) = delete;

  // Whether this system has a microphone permission of its own to show.

  IntroFacts facts() const;
  IntroStep step() const;
  IntroStep furthest() const { return furthest_; }
  bool finished() const;

  // The window appeared: fresh view state, the starting page, and the automatic progress.
  void appear();
  // The window is gone: the automatic progress stops.
  void disappear();
  bool isProgressRunning() const { return progress_ != nullptr; }
  // One round of the automatic progress (run every kProgressInterval while shown).
  void progressTick();

  void open(IntroStep step);
  // Moves by `by` pages; nothing past the last page or before the first.
  void advance(int by);
  void finish();
  void close();
  void perform(IntroAction action);

  // Apps page. The quick picks that are installed, in candidate order.
  std::vector<std::string> quickPicks() const;
  // The user picked an application (none: cleared). A new identifier proposes its known
  // shortcut or clears the shortcut.
  void chooseApp(const std::optional<std::string>& appID, const std::optional<std::string>& appName);
  void setShortcut(const std::optional<Shortcut>& shortcut);
  void setShowsHelp(bool shows);

  // Derived values for the widgets.
  std::vector<SidebarRow> sidebar() const;
  IntroButton primaryButton() const;
  std::optional<IntroButton> secondaryButton() const;
  bool showsBack() const;
  std::vector<SummaryRow> summary() const;

  // Runs `changed` after anything the wizard shows changes. The model keeps its observers for
  // its whole life; they stop calling once this view model is gone.
  void observe(std::function<void()> changed);

 private:
  void show(IntroStep step);
  void changed();
  void addProfile();
  void markIntroDone();
  void pairedCountChanged(size_t count);
  void hearingChanged();
  bool customProfileWithShortcut() const;

  Environment env_;
  std::optional<IntroPreview> preview_;
  IntroStep step_ = IntroStep::welcome;
  IntroStep furthest_ = IntroStep::welcome;
  bool finished_ = false;
  bool skippedDevice_ = false;
  bool heard_ = false;
  bool askedTrust_ = false;
  bool showsHelp_ = false;
  std::optional<std::string> appID_;
  std::optional<std::string> appName_;
  std::optional<Shortcut> shortcut_;
  std::optional<DictationProfile> added_;
  size_t pairedCount_ = 0;
  bool hearing_ = false;
  std::unique_ptr<RepeatingTimer> progress_;
  std::vector<std::function<void()>> listeners_;
  std::shared_ptr<OnboardingViewModel*> self_;
};

}  // namespace quorell
