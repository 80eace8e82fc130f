/*
 * Drives the onboarding wizard by gathering facts from the model, the key poster and the user's
 * choices, and handing them to OnboardingRules, which decides the starting page, buttons, sidebar
 * and summary. Input arrives through perform(), the setters, the model's observers and a repeating
 * timer; after a state change, changed() tells the listeners to read the derived values again.
 * appear() resets the state and starts the timer, disappear() stops it. With a preview, step(),
 * finished() and facts() return fixed values and the live members stay behind them.
 */
#include "ui/onboarding_view_model.hpp"

#include <algorithm>

#include "control/dictation_profiles.hpp"

namespace quorell {

const std::vector<std::string>& OnboardingViewModel::quickPickCandidates() {
  // The macOS identifiers stay for settings carried over from there; "antigravity" is the
  // desktop entry of the same editor on Linux (the others ship no Linux desktop application).
  static const std::vector<std::string> candidates{
      "com.anthropic.claudefordesktop", "com.openai.codex", "com.openai.chat",
      "com.google.antigravity", "antigravity"};
  return candidates;
}

OnboardingViewModel::OnboardingViewModel(Environment env, std::optional<IntroPreview> preview)
    : env_(std::move(env)),
      preview_(std::move(preview)),
      self_(std::make_shared<OnboardingViewModel*>(this)) {
  // Taken before the observer is registered, so devices paired earlier are the baseline and not a
  // change.
  pairedCount_ = env_.model.receiver().pairedDevices.get().size();
  // The model's observers outlive this object, so they hold a weak pointer to the box in self_ and
  // never a bare `this`. Once self_ is destroyed, lock() gives null and the callback does nothing.
  std::weak_ptr<OnboardingViewModel*> weak = self_;
  env_.model.receiver().pairedDevices.observe([weak](const std::vector<PairedPeer>& peers) {
    if (auto self = weak.lock()) (*self)->pairedCountChanged(peers.size());
  });
  // Hearing needs both a link and a loud enough level, so a change of either one runs the same
  // check.
  env_.model.receiver().link.observe([weak](const auto&) {
    if (auto self = weak.lock()) (*self)->hearingChanged();
  });
  env_.model.receiver().level.observe([weak](const auto&) {
    if (auto self = weak.lock()) (*self)->hearingChanged();
  });
  // Everything else a page shows is redrawn when it changes.
  auto redraw = [weak](const auto&) {
    if (auto self = weak.lock()) (*self)->changed();
  };
  env_.model.mic().usesOwnMic.observe(redraw);
  env_.model.mic().isInstallingMic.observe(redraw);
  env_.model.mic().installError.observe(redraw);
  env_.model.receiver().levels.observe(redraw);
  env_.model.keys().isTrusted.observe(redraw);
  env_.model.keys().profileStore().observeProfiles(redraw);
}

// Only the timer needs stopping here; the observers left on the model go quiet by themselves when
// self_ is gone.
OnboardingViewModel::~OnboardingViewModel() { disappear(); }

bool OnboardingViewModel::customProfileWithShortcut() const {
  const auto& profiles = env_.model.keys().profileStore().profiles();
  return std::any_of(profiles.begin(), profiles.end(), [](const DictationProfile& profile) {
    return !profile.isBuiltIn() && profile.shortcut.has_value();
  });
}

IntroFacts OnboardingViewModel::facts() const {
  if (preview_) {
    IntroFacts fixed = preview_->facts;
    // Forced on, whatever the caller put into the preview's facts.
    fixed.preview = true;
    return fixed;
  }
  IntroFacts facts;
  facts.micInstalled = env_.model.mic().usesOwnMic.get();
  facts.installing = env_.model.mic().isInstallingMic.get();
  facts.installError = env_.model.mic().installError.get();
  facts.trusted = env_.model.keys().isTrusted.get();
  facts.inputRoute = env_.poster.route();
  facts.grantRoute = env_.poster.grantRoute();
  facts.askedTrust = askedTrust_;
  facts.heard = heard_;
  facts.skippedDevice = skippedDevice_;
  facts.showsHelp = showsHelp_;
  facts.appName = appName_;
  facts.appID = appID_;
  facts.shortcut = shortcut_;
  const auto& peers = env_.model.receiver().pairedDevices.get();
  // front() on an empty list is undefined behaviour, hence the check; without a device the name
  // keeps its default.
  if (!peers.empty()) facts.deviceName = peers.front().name;
  facts.levels = env_.model.receiver().levels.get();
  facts.customProfileWithShortcut = customProfileWithShortcut();
  // An empty hasTray counts as a tray being there. The test on the left also keeps the empty
  // function from being called, which would throw.
  facts.hasTray = !env_.hasTray || env_.hasTray();
  return facts;
}

IntroStep OnboardingViewModel::step() const { return preview_ ? preview_->step : step_; }
bool OnboardingViewModel::finished() const { return preview_ ? preview_->finished : finished_; }

// Showing the window again starts a fresh run: the answers of an earlier run are dropped, while
// profiles already saved stay in the store.
void OnboardingViewModel::appear() {
  step_ = IntroStep::welcome;
  furthest_ = IntroStep::welcome;
  finished_ = false;
  skippedDevice_ = heard_ = askedTrust_ = showsHelp_ = false;
  appID_.reset();
  appName_.reset();
  shortcut_.reset();
  added_.reset();
  pairedCount_ = env_.model.receiver().pairedDevices.get().size();
  // Starts from the present state, because hearingChanged() reacts only to a change from false to
  // true. If the sound is already above the threshold now, it must drop and rise again to count.
  hearing_ = env_.model.receiver().link.get().has_value() && env_.model.receiver().level.get() > OnboardingRules::kHeardLevel;
  if (!preview_) {
    // Must follow the resets above, since facts() reads those members. A preview skips this block,
    // so it has no timer and does not poll trust.
    const IntroStep start = OnboardingRules::startingStep(facts());
    step_ = furthest_ = start;
    std::weak_ptr<OnboardingViewModel*> weak = self_;
    progress_ = env_.mainQueue.repeat(kProgressInterval, [weak] {
      if (auto self = weak.lock()) (*self)->progressTick();
    });
  }
  changed();
}

// May be called repeatedly: close() stops the timer and the destructor comes here again, finding
// progress_ null. The reset is also what makes isProgressRunning() false.
void OnboardingViewModel::disappear() {
  if (progress_) progress_->cancel();
  progress_.reset();
}

// Trust is granted outside the wizard, so it is polled and written to the model, where other
// readers see it too. changed() runs even if trust is the same, which also refreshes the facts
// that have no observer here, such as the routes and the tray.
void OnboardingViewModel::progressTick() {
  env_.model.keys().isTrusted.set(env_.poster.isTrusted(false));
  changed();
}

void OnboardingViewModel::show(IntroStep step) {
  step_ = step;
  // Going back leaves furthest_ alone: with furthest_ at number 4, showing number 2 keeps it at 4.
  // The comparison uses the enum's numbers, so the enumerators must stay in page order.
  if (static_cast<int>(step) > static_cast<int>(furthest_)) furthest_ = step;
  changed();
}

void OnboardingViewModel::open(IntroStep step) { show(step); }

void OnboardingViewModel::advance(int by) {
  // Worked out as an int so that a value outside the enum is rejected before the cast. From page
  // 0, a step of -1 gives -1 and returns; from the last page, +1 gives kIntroStepCount and
  // returns, both without a redraw.
  const int target = static_cast<int>(step_) + by;
  if (target < 0 || target >= kIntroStepCount) return;
  show(static_cast<IntroStep>(target));
}

void OnboardingViewModel::markIntroDone() {
  env_.model.settings().markIntroDone();
}

void OnboardingViewModel::finish() {
  markIntroDone();
  finished_ = true;
  changed();
}

// Leaving early counts as done as well, since the mark is set here whether or not finish() ran
// before.
void OnboardingViewModel::close() {
  markIntroDone();
  disappear();
  if (env_.dismiss) env_.dismiss();
}

void OnboardingViewModel::perform(IntroAction action) {
  switch (action) {
    case IntroAction::advance: advance(1); break;
    // Progress and failure come back through the isInstallingMic and installError observers.
    case IntroAction::installMic: env_.model.installMic(false); break;
    case IntroAction::requestTrust:
      // Set and redrawn before the request, so the page already shows it if requestTrust blocks.
      // The outcome is picked up later by progressTick().
      askedTrust_ = true;
      changed();
      if (env_.requestTrust) env_.requestTrust();
      break;
    case IntroAction::addProfileAndAdvance:
      // The button's own rule is asked again here, so an action that arrives while the button is
      // disabled neither adds a profile nor leaves the page.
      if (!OnboardingRules::primaryButton(IntroStep::apps, false, facts()).enabled) return;
      addProfile();
      advance(1);
      break;
    case IntroAction::skipDevice:
      // Set before advance(), whose redraw already reads it through facts().
      skippedDevice_ = true;
      advance(1);
      break;
    case IntroAction::finish: finish(); break;
    case IntroAction::close: close(); break;
  }
}

std::vector<std::string> OnboardingViewModel::quickPicks() const {
  std::vector<std::string> shown;
  for (const auto& id : quickPickCandidates()) {
    if (env_.workspace.applicationLocation(id)) shown.push_back(id);
  }
  return shown;
}

void OnboardingViewModel::chooseApp(const std::optional<std::string>& appID,
                                    const std::optional<std::string>& appName) {
  // Compared before appID_ is overwritten. Picking the same application again keeps a shortcut the
  // user has recorded; only a different identifier replaces it with the known one.
  const bool newID = appID != appID_;
  appID_ = appID;
  appName_ = appName;
  if (newID) shortcut_ = DictationProfiles::knownShortcut(appID_);
  changed();
}

void OnboardingViewModel::setShortcut(const std::optional<Shortcut>& shortcut) {
  shortcut_ = shortcut;
  changed();
}

void OnboardingViewModel::setShowsHelp(bool shows) {
  // Stops needless redraws, and also a loop if a listener writes the same value back.
  if (shows == showsHelp_) return;
  showsHelp_ = shows;
  changed();
}

// Saves the chosen application as a custom profile. If a custom profile for that application
// exists, it is replaced, so going back and confirming again does not pile up duplicates.
void OnboardingViewModel::addProfile() {
  auto& store = env_.model.keys().profileStore();
  DictationProfile profile;
  profile.id = Uuid::random();
  profile.name = appName_.value_or(appID_.value_or(""));
  profile.shortcut = shortcut_;
  profile.mode = DictationMode::tap;
  profile.appEntryID = appID_;
  profile.appName = appName_;
  std::vector<DictationProfile> list = store.profiles();
  auto same = std::find_if(list.begin(), list.end(), [&](const DictationProfile& p) {
    // Two empty optionals compare equal, so without the appID_ test a profile for no application
    // would overwrite an unrelated custom profile that has none either.
    return !p.isBuiltIn() && appID_ && p.appEntryID == appID_;
  });
  if (same != list.end()) {
    *same = profile;
  } else {
    list.push_back(profile);
  }
  store.setProfiles(DictationProfiles::normalizeProfiles(std::move(list)));
  // summary() prefers this copy to the stored profiles, so it names the application picked in this
  // run.
  added_ = profile;
}

std::vector<SidebarRow> OnboardingViewModel::sidebar() const {
  // A preview passes its own page as the furthest one, because furthest_ belongs to the live
  // state.
  return OnboardingRules::sidebar(facts(), step(), preview_ ? step() : furthest_, finished());
}

IntroButton OnboardingViewModel::primaryButton() const {
  return OnboardingRules::primaryButton(step(), finished(), facts());
}

std::optional<IntroButton> OnboardingViewModel::secondaryButton() const {
  return OnboardingRules::secondaryButton(step(), finished(), facts());
}

bool OnboardingViewModel::showsBack() const { return OnboardingRules::showsBack(step(), finished()); }

// The profile shown is, in a preview, one made up from its facts; otherwise the one added in this
// run, or else the first custom profile with a shortcut in the store. If there is none, the rules
// get an empty optional.
std::vector<SummaryRow> OnboardingViewModel::summary() const {
  const IntroFacts now = facts();
  std::optional<DictationProfile> profile = added_;
  if (preview_) {
    if (now.appName || now.appID) {
      profile = DictationProfile{};
      profile->name = now.appName.value_or(now.appID.value_or(""));
      profile->shortcut = now.shortcut;
    }
  } else if (!profile) {
    for (const auto& each : env_.model.keys().profileStore().profiles()) {
      if (!each.isBuiltIn() && each.shortcut) {
        profile = each;
        break;
      }
    }
  }
  return OnboardingRules::summary(now, profile);
}

void OnboardingViewModel::pairedCountChanged(size_t count) {
  const bool rose = count != pairedCount_;
  pairedCount_ = count;
  if (preview_ || !rose) return;
  if (step_ == IntroStep::device && !finished_ && count > 0) {
    // show() already calls changed(), so returning here avoids a second redraw.
    show(IntroStep::test);
    return;
  }
  changed();
}

// Detects the moment sound begins. hearing_ is updated on every page, so sound that started before
// the test page is not taken for a new start there. Once set, heard_ stays true until appear(),
// even when the level falls again.
void OnboardingViewModel::hearingChanged() {
  const bool now =
      env_.model.receiver().link.get().has_value() && env_.model.receiver().level.get() > OnboardingRules::kHeardLevel;
  const bool turnedTrue = now && !hearing_;
  hearing_ = now;
  if (preview_ || !turnedTrue || step_ != IntroStep::test || finished_) return;
  heard_ = true;
  changed();
}

// Listeners cannot be removed, so what they capture must stay valid as long as this object can
// call them.
void OnboardingViewModel::observe(std::function<void()> changed) {
  listeners_.push_back(std::move(changed));
}

void OnboardingViewModel::changed() {
  // A listener must not call observe() from here: push_back may reallocate the vector this loop is
  // walking through.
  for (const auto& listener : listeners_) listener();
}

}  // namespace quorell
