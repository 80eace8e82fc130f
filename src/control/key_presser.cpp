// Remote commands to key events: a schedule with gaps between actions, dictation start and
// stop around what the target is recording, crown scrolling spread over 120 Hz ticks.
#include "control/key_presser.hpp"

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>
#include <utility>

namespace quorell {
namespace {

// Before the first press every elapsed time is then infinite, so no "shortly after a start" test
// can hold, and the first scheduled action does not wait.
constexpr double kDistantPast = -std::numeric_limits<double>::infinity();

}  // namespace

KeyPresser::KeyPresser(KeyPresserEnvironment env)
    : env_(std::move(env)),
      profiles_(env_.defaults, env_.workspace),
      readyAt_(kDistantPast),
      lastStartPress_(kDistantPast),
      self_(std::make_shared<KeyPresser*>(this)) {
  isTrusted.set(env_.poster.isTrusted(false));
  // The desktop's consent dialog answers later, and the desktop may end the session any time.
  env_.poster.observeTrust(guarded([](KeyPresser& self) { self.trustAnswered(); }));
  std::weak_ptr<KeyPresser*> weak = self_;
  env_.workspace.observeActivation([weak](const RunningApplication& application) {
    if (auto self = weak.lock()) (*self)->appActivated(application);
  });
}

KeyPresser::~KeyPresser() {
  // Dropping the only lasting owner turns every guarded action still in the queue into a no-op.
  self_.reset();
  if (scrollTimer_) scrollTimer_->cancel();
}

double KeyPresser::now() const { return static_cast<double>(env_.clock.uptimeNanoseconds()) / 1e9; }

void KeyPresser::pause(double seconds) {
  if (env_.sleep) {
    env_.sleep(seconds);
  } else {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  }
}

// Wraps an action so that it runs only while this object lives. self_ must be set first, or the
// action would never run.
KeyPresser::Action KeyPresser::guarded(std::function<void(KeyPresser&)> action) {
  std::weak_ptr<KeyPresser*> weak = self_;
  return [weak, action = std::move(action)] {
    if (auto self = weak.lock()) action(**self);
  };
}

// Queues an action no earlier than the previous one's start plus its gap. With no delay and a gap
// of 0.2, calls at 10.0 and 10.1 start at 10.0 and 10.2 and leave readyAt_ at 10.4. The delay
// counts from now, not from readyAt_.
void KeyPresser::schedule(Action action, double delay, double gap) {
  double current = now();
  double start = std::max(readyAt_, current + delay);
  readyAt_ = start + gap;
  env_.mainQueue.postAfter(std::max(0.0, start - current), std::move(action));
}

void KeyPresser::handle(RemoteCommand command, std::optional<uint8_t> value) {
  switch (command) {
    case RemoteCommand::listProfiles:
      return;  // the sink answers the device's request for the list
    case RemoteCommand::selectProfile:
      if (value) profiles_.selectProfileAt(*value);
      return;
    case RemoteCommand::dictationStart:
      if (value == 2) return;
      break;
    default:
      break;
  }
  isTrusted.set(env_.poster.isTrusted(false));
  if (!isTrusted.get()) {
    // A route that asks the user itself (the desktop's consent dialog, or its silent restore of
    // an earlier grant) answers through the trust observer: the press that asked is not lost.
    // Every other command without the right to post is dropped.
    if (askForTrust() && !isTrusted.get() && env_.poster.grantRoute() == InputRoute::portal) {
      held_ = HeldCommand{command, value, now()};
    }
    return;
  }
  lastCommand.set(command);
  int32_t distance = value && *value != 0 ? *value : kScrollStep;
  switch (command) {
    case RemoteCommand::dictation:
      if (isRecordingNow()) {
        stopDictation();
      } else {
        startDictation();
      }
      break;
    case RemoteCommand::send:
      schedule(guarded([](KeyPresser& self) { self.pressFixedKey(kReturn); }), 0, kKeyGap);
      break;
    case RemoteCommand::cancel:
      schedule(guarded([](KeyPresser& self) { self.pressFixedKey(kEscape); }), 0, kKeyGap);
      break;
    case RemoteCommand::up:
      scroll(distance);
      break;
    case RemoteCommand::down:
      scroll(-distance);
      break;
    case RemoteCommand::dictationStart:
      startDictation();
      break;
    case RemoteCommand::dictationStop:
      stopDictation();
      break;
    case RemoteCommand::acceptSuggestion:
      schedule(guarded([](KeyPresser& self) { self.pressFixedKey(kTab); }), 0, kKeyGap);
      schedule(guarded([](KeyPresser& self) { self.pressFixedKey(kReturn); }),
               kSuggestionReturnDelay, kKeyGap);
      break;
    case RemoteCommand::micOff:
    case RemoteCommand::selectProfile:
    case RemoteCommand::listProfiles:
      break;
  }
}

void KeyPresser::pressFixedKey(uint16_t keyCode) {
  env_.poster.postKey(keyCode, true, 0);
  env_.poster.postKey(keyCode, false, 0);
}

void KeyPresser::startDictation() {
  auto profile = profiles_.selectedProfile();
  if (!profile || !profile->shortcut) return;
  bool front = profiles_.isFrontmost(*profile);
  holdAudio(front ? kHoldInFront : kHoldBringingForward);
  if (!front) {
    // The gap after bringing the application forward postpones the key press queued next. Both
    // actions hold a copy of the profile, so a later change of selection does not redirect them.
    schedule(guarded([profile](KeyPresser& self) { self.profiles_.bringToFront(*profile); }), 0,
             kBringForwardGap);
  }
  schedule(guarded([profile](KeyPresser& self) { self.pressShortcut(*profile); }), 0, kStartGap);
}

void KeyPresser::pressShortcut(const DictationProfile& profile) {
  // Checked again because this runs later than the command: if recording has begun meanwhile,
  // another tap could stop it.
  if (isRecordingNow()) return;
  if (holding_) return;
  lastStartPress_ = now();
  const Shortcut& shortcut = *profile.shortcut;
  if (profile.mode == DictationMode::hold) {
    env_.poster.postKey(shortcut.keyCode, true, shortcut.flags);
    // Remembered so that the release uses the key that went down, even if the selection changes
    // meanwhile.
    holding_ = profile;
    return;
  }
  tapShortcut(shortcut);
}

void KeyPresser::tapShortcut(const Shortcut& shortcut) {
  int64_t taps = shortcut.taps && *shortcut.taps >= 2 ? *shortcut.taps : 1;
  for (int64_t i = 0; i < taps; ++i) {
    if (i > 0) pause(kTapPause);
    if (shortcut.keyCode == kFn) {
      // fn is a modifier: it is pressed as a change of the modifier state, not as a key.
      env_.poster.postFlagsChanged(kFn, ModifierFlags::kFn);
      pause(kFnDownTime);
      env_.poster.postFlagsChanged(kFn, 0);
    } else {
      env_.poster.postKey(shortcut.keyCode, true, shortcut.flags);
      env_.poster.postKey(shortcut.keyCode, false, shortcut.flags);
    }
  }
}

void KeyPresser::stopDictation() {
  auto profile = holding_ ? holding_ : profiles_.selectedProfile();
  if (!profile || !profile->shortcut) return;
  double delay = bufferedSeconds() + kStopExtraDelay;
  schedule(guarded([profile](KeyPresser& self) {
             // The deadline is taken when the action runs, so the wait for buffered sound does not
             // use up the retry window.
             self.releaseShortcut(*profile, self.now() + kStopRetryWindow);
           }),
           delay, kStopGap);
}

void KeyPresser::releaseShortcut(const DictationProfile& profile, double deadline) {
  const Shortcut& shortcut = *profile.shortcut;
  if (profile.mode == DictationMode::hold) {
    // Two queued stops post a single release, since the first one clears holding_.
    if (holding_) env_.poster.postKey(shortcut.keyCode, false, shortcut.flags);
    holding_.reset();
    return;
  }
  // In tap mode the same shortcut starts and stops, so it is tapped only while the target records;
  // otherwise a stop would start it.
  if (isRecordingNow()) {
    tapShortcut(shortcut);
    return;
  }
  // Right after a start the target may not have begun recording yet: look again shortly.
  double current = now();
  if (current - lastStartPress_ < kStopAfterStartWindow && current < deadline) {
    // Posted directly rather than through schedule, so waiting for the target does not push back
    // other commands.
    env_.mainQueue.postAfter(kStopRetryInterval, guarded([profile, deadline](KeyPresser& self) {
                               self.releaseShortcut(profile, deadline);
                             }));
  }
}

void KeyPresser::scroll(double pixels) {
  // A reversal drops what was left of the old direction.
  if (pendingScroll_ != 0 && (pendingScroll_ > 0) != (pixels > 0)) pendingScroll_ = 0;
  pendingScroll_ += pixels;
  // A timer already running picks up the added distance on its next tick.
  if (!scrollTimer_) {
    scrollTimer_ = env_.mainQueue.repeat(kScrollInterval,
                                         guarded([](KeyPresser& self) { self.scrollTick(); }));
  }
}

void KeyPresser::scrollTick() {
  double pending = pendingScroll_;
  // Less than one pixel left is dropped, and the end of the scroll is posted once as the timer
  // stops.
  if (std::abs(pending) < 1) {
    pendingScroll_ = 0;
    if (scrollTimer_) scrollTimer_->cancel();
    scrollTimer_.reset();
    env_.poster.postScrollEnd();
    return;
  }
  double step = std::round(pending * 0.25);  // halves away from zero
  // Without this a last pixel would round to 0 and never finish. A distance of 10 goes out as 3,
  // 2, 1, 1, 1, 1, 1.
  if (step == 0) step = pending > 0 ? 1 : -1;
  pendingScroll_ = pending - step;
  env_.poster.postScroll(static_cast<int32_t>(step));
}

bool KeyPresser::askForTrust() {
  double current = now();
  if (lastTrustAsk_ && current - *lastTrustAsk_ < kTrustAskInterval) return false;
  lastTrustAsk_ = current;
  isTrusted.set(env_.poster.isTrusted(true));
  return true;
}

void KeyPresser::trustAnswered() {
  isTrusted.set(env_.poster.isTrusted(false));
  if (!held_) return;
  const HeldCommand held = *held_;
  // Granted: the command goes now. Refused: it is dropped (the route says why).
  if (!isTrusted.get() && !env_.poster.untrustedReason()) return;
  held_.reset();
  if (!isTrusted.get() || now() - held.at > kHeldCommandLifetime) return;
  // The grant arrives as the desktop's dialog closes, before it has handed the keyboard back
  // to the application the command is for.
  env_.mainQueue.postAfter(kAfterConsentDelay, guarded([held](KeyPresser& self) {
    self.handle(held.command, held.value);
  }));
}

void KeyPresser::appActivated(const RunningApplication& application) {
  if (!application.isRegular) return;
  if (isDictating.get()) return;
  if (holding_) return;
  // Starting dictation may itself bring an application forward, and that must not change the
  // selection.
  if (now() - lastStartPress_ <= kNoSwitchAfterStart) return;
  auto id = DictationProfiles::matchProfile(application.desktopEntryID, application.displayName,
                                            env_.ownEntryID, profiles_.profiles());
  if (!id || id == profiles_.selectedID()) return;
  profiles_.setSelectedID(id);
}

}  // namespace quorell
