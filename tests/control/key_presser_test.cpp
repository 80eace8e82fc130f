// The key presser in virtual time: the schedule and its gaps, dictation start and stop in tap
// and hold mode, scrolling, the permission prompt and profile switching on activation.
#include "control/key_presser.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>

#include "platform/doubles/manual_main_queue.hpp"
#include "platform/doubles/memory_user_defaults.hpp"
#include "support/fake_desktop.hpp"
#include "support/test_values.hpp"

namespace quorell {
namespace {

using fake::PostedEvent;
using Kind = PostedEvent::Kind;

const Shortcut kShiftCmdD{2, 0x120000, "⇧⌘ D", std::nullopt};
const RunningApplication kNotesApp{"org.example.Notes", "Notes", 10, true};
const RunningApplication kEditorApp{"org.example.Editor", "Editor", 11, true};

// Unlike the helper for the store tests, the mode comes before the application identifier and the
// shortcut has no default, so each test states it.
DictationProfile modeProfile(std::string name, std::optional<Shortcut> shortcut,
                         DictationMode mode = DictationMode::tap,
                         std::optional<std::string> entryID = std::nullopt) {
  DictationProfile p;
  p.id = Uuid::random();
  p.name = std::move(name);
  p.shortcut = std::move(shortcut);
  p.mode = mode;
  p.appEntryID = std::move(entryID);
  return p;
}

// One event expected at a time (seconds after the test's start).
struct Expected {
  Kind kind;
  uint16_t keyCode;
  uint64_t flags;
  double at;
};

// Everything runs on one virtual clock shared by the queue and the poster. A test calls make()
// first, sends commands, moves time with advance() and then compares the recorded events.
class KeyPresserTest : public testing::Test {
 protected:
  // Notes is in front from the beginning, so a profile for Notes is pressed at once, while one for
  // Editor must first bring its application forward.
  KeyPresserTest() {
    workspace.running = {kNotesApp, kEditorApp};
    workspace.frontmost = kNotesApp;
  }

  // Creates the presser with these custom profiles (the built-in one is added) and selects the
  // first of them.
  void make(std::vector<DictationProfile> custom = {}) {
    KeyPresserEnvironment env(queue, clock, defaults, poster, workspace);
    env.ownEntryID = "quorell";
    // A pause inside an action moves the virtual clock instead of blocking, so it shows in the
    // times of the events posted after it.
    env.sleep = [this](double seconds) { clock.advance(seconds); };
    keys = std::make_unique<KeyPresser>(env);
    // Read through the fixture, so a test can change buffered or recording in the middle of a
    // sequence.
    keys->bufferedSeconds = [this] { return buffered; };
    keys->holdAudio = [this](double seconds) { holds.push_back(seconds); };
    keys->isRecordingNow = [this] {
      ++recordingChecks;
      return recording;
    };
    // Without custom profiles the store keeps what it loaded from the defaults, which for fresh
    // defaults is the built-in profile.
    if (!custom.empty()) {
      auto& store = keys->profileStore();
      // The id has to be taken before the list is moved away on the next line.
      auto first = custom.front().id;
      store.setProfiles(DictationProfiles::normalizeProfiles(std::move(custom)));
      store.setSelectedID(first);
    }
    // Taken last, so event times count from here. A test may call make() again; the clock runs on
    // and the new start makes up for it.
    start = seconds();
  }

  double seconds() const { return static_cast<double>(clock.uptimeNanoseconds()) / 1e9; }
  void advance(double s) { queue.advance(s); }

  void expectEvents(const std::vector<Expected>& expected) {
    // ASSERT leaves this helper only, not the calling test; it keeps the loop below from reading
    // past the shorter list.
    ASSERT_EQ(poster.events.size(), expected.size()) << dump();
    for (size_t i = 0; i < expected.size(); ++i) {
      const auto& got = poster.events[i];
      EXPECT_EQ(got.kind, expected[i].kind) << i << ": " << dump();
      EXPECT_EQ(got.keyCode, expected[i].keyCode) << i << ": " << dump();
      EXPECT_EQ(got.flags, expected[i].flags) << i << ": " << dump();
      // Times are nanoseconds turned into double seconds and then subtracted, so they are compared
      // with a tolerance of a microsecond.
      EXPECT_NEAR(got.at - start, expected[i].at, 1e-6) << i << ": " << dump();
    }
  }

  std::string dump() const {
    std::string out;
    for (const auto& e : poster.events) {
      out += "\n  " + fake::describe(e) + " at " + std::to_string(e.at - start);
    }
    return out;
  }

  // The clock comes first because the queue and the poster are built on it. The presser is
  // declared after the objects it was given, so it is destroyed before them.
  ManualClock clock;
  ManualMainQueue queue{clock};
  MemoryUserDefaults defaults;
  fake::RecordingPoster poster{clock};
  fake::ScriptedWorkspace workspace;
  std::unique_ptr<KeyPresser> keys;
  bool recording = false;
  int recordingChecks = 0;
  double buffered = 0;
  std::vector<double> holds;
  double start = 0;
};

TEST_F(KeyPresserTest, TwoSendsPostReturnTwiceAGapApart) {
  make();
  keys->handle(RemoteCommand::send, std::nullopt);
  keys->handle(RemoteCommand::send, std::nullopt);
  advance(1);
  // Both commands arrive at time 0; the second is not posted together with the first but 0.05 s
  // later.
  expectEvents({{Kind::keyDown, 36, 0, 0},
                {Kind::keyUp, 36, 0, 0},
                {Kind::keyDown, 36, 0, 0.05},
                {Kind::keyUp, 36, 0, 0.05}});
  EXPECT_EQ(keys->lastCommand.get(), RemoteCommand::send);
}

TEST_F(KeyPresserTest, AcceptSuggestionPostsTabThenReturnLater) {
  make();
  keys->handle(RemoteCommand::acceptSuggestion, std::nullopt);
  // Sent at time 0 as well, it queues behind both keys: 0.12 s for the pause after Tab plus the
  // usual 0.05 s after Return gives 0.17.
  keys->handle(RemoteCommand::cancel, std::nullopt);
  advance(1);
  expectEvents({{Kind::keyDown, 48, 0, 0},
                {Kind::keyUp, 48, 0, 0},
                {Kind::keyDown, 36, 0, 0.12},
                {Kind::keyUp, 36, 0, 0.12},
                {Kind::keyDown, 53, 0, 0.17},
                {Kind::keyUp, 53, 0, 0.17}});
}

TEST_F(KeyPresserTest, AGapInThePastDelaysNothing) {
  make();
  keys->handle(RemoteCommand::send, std::nullopt);
  advance(0.02);
  // At 0.02 the gap after Return has 0.03 s to run, so this key is posted at 0.05.
  keys->handle(RemoteCommand::cancel, std::nullopt);
  advance(1);
  // At 1.02 the gap ended long ago. Running what is due, without moving the clock, is enough to
  // post the key.
  keys->handle(RemoteCommand::send, std::nullopt);
  queue.runPending();
  expectEvents({{Kind::keyDown, 36, 0, 0},
                {Kind::keyUp, 36, 0, 0},
                {Kind::keyDown, 53, 0, 0.05},
                {Kind::keyUp, 53, 0, 0.05},
                {Kind::keyDown, 36, 0, 1.02},
                {Kind::keyUp, 36, 0, 1.02}});
}

TEST_F(KeyPresserTest, CrownStepsSpreadOverTicks) {
  struct Case {
    RemoteCommand command;
    std::optional<uint8_t> value;
    std::vector<int32_t> steps;
  };
  // The steps fit a quarter of what is left, rounded, but at least one pixel: 44 gives 11, 33
  // gives 8, 25 gives 6, 19 gives 5. A missing value and 0 both scroll 44 pixels; other values are
  // the distance itself.
  const Case cases[] = {
      {RemoteCommand::up, std::nullopt, {11, 8, 6, 5, 4, 3, 2, 1, 1, 1, 1, 1}},
      {RemoteCommand::up, 0, {11, 8, 6, 5, 4, 3, 2, 1, 1, 1, 1, 1}},
      {RemoteCommand::up, 10, {3, 2, 1, 1, 1, 1, 1}},
      {RemoteCommand::down, std::nullopt, {-11, -8, -6, -5, -4, -3, -2, -1, -1, -1, -1, -1}},
      {RemoteCommand::down, 3, {-1, -1, -1}},
  };
  make();
  for (const auto& c : cases) {
    poster.events.clear();
    double begin = seconds();
    keys->handle(c.command, c.value);
    // True as soon as the command is handled, before the first tick has posted anything.
    EXPECT_TRUE(keys->isScrolling());
    advance(1);
    EXPECT_EQ(poster.scrolls(), c.steps);
    EXPECT_FALSE(keys->isScrolling()) << "the timer stops once less than a pixel is left";
    // The steps, then one end of the scroll on the tick that finds nothing left.
    ASSERT_EQ(poster.events.size(), c.steps.size() + 1);
    for (size_t i = 0; i < poster.events.size(); ++i) {
      // Ticks come 120 times a second and the first step waits for the first tick, so event i is
      // at (i + 1) / 120 s.
      EXPECT_NEAR(poster.events[i].at - begin, (i + 1) / 120.0, 1e-6) << i;
    }
    EXPECT_EQ(poster.events.back().kind, fake::PostedEvent::Kind::scrollEnd);
  }
}

TEST_F(KeyPresserTest, ReversalDropsWhatWasLeftOfTheOldDirection) {
  make();
  keys->handle(RemoteCommand::up, std::nullopt);
  // Half a tick extra puts the reversal clearly between two ticks instead of on one.
  advance(2.5 / 120);  // two ticks: 11 and 8
  keys->handle(RemoteCommand::down, std::nullopt);
  advance(1);
  // 44 - 11 - 8 leaves 25 pixels upward. Were they set against the new 44, the first step down
  // would be -5, a quarter of 19, not -11.
  EXPECT_EQ(poster.scrolls(),
            (std::vector<int32_t>{11, 8, -11, -8, -6, -5, -4, -3, -2, -1, -1, -1, -1, -1}));
  // One continuous scroll, reversed on the way: it ends once.
  EXPECT_EQ(std::count_if(poster.events.begin(), poster.events.end(),
                          [](const fake::PostedEvent& event) {
                            return event.kind == fake::PostedEvent::Kind::scrollEnd;
                          }),
            1);
}

TEST_F(KeyPresserTest, SameDirectionAddsToWhatIsLeft) {
  make();
  keys->handle(RemoteCommand::up, 8);
  advance(1.5 / 120);  // one tick: 2
  keys->handle(RemoteCommand::up, 10);
  advance(1);
  int32_t total = 0;
  for (int32_t step : poster.scrolls()) total += step;
  EXPECT_EQ(total, 18);
  // 8 - 2 + 10 = 16, and a quarter of that is 4.
  EXPECT_EQ(poster.scrolls()[1], 4) << "16 pixels left after the first tick";
}

TEST_F(KeyPresserTest, HoldModeHoldsUntilTheStopAfterTheBufferedVoice) {
  make({modeProfile("Notes", kShiftCmdD, DictationMode::hold, "org.example.Notes")});
  keys->handle(RemoteCommand::dictationStart, std::nullopt);
  // The voice is held for 0.45 s from the start command, before any time has passed.
  EXPECT_EQ(holds, (std::vector<double>{0.45}));
  advance(0.1);
  keys->handle(RemoteCommand::dictationStart, std::nullopt);  // a second start presses nothing
  advance(1);
  ASSERT_TRUE(keys->holding());
  buffered = 0.5;
  keys->handle(RemoteCommand::dictationStop, std::nullopt);
  advance(5);
  // The stop comes at 1.1 s and waits 0.35 s plus the 0.5 s still buffered, so the last words are
  // heard before the key goes up at 1.95.
  expectEvents({{Kind::keyDown, 2, 0x120000, 0}, {Kind::keyUp, 2, 0x120000, 1.1 + 0.85}});
  EXPECT_FALSE(keys->holding());
}

TEST_F(KeyPresserTest, HoldModeStopRightAfterStartWaitsForTheStartGap) {
  make({modeProfile("Notes", kCmdD, DictationMode::hold, "org.example.Notes")});
  keys->handle(RemoteCommand::dictationStart, std::nullopt);
  keys->handle(RemoteCommand::dictationStop, std::nullopt);
  keys->handle(RemoteCommand::send, std::nullopt);
  advance(5);
  // The stop waits 0.35 s; Return waits for the stop's 0.6 s gap.
  expectEvents({{Kind::keyDown, 2, 0x100000, 0},
                {Kind::keyUp, 2, 0x100000, 0.35},
                {Kind::keyDown, 36, 0, 0.95},
                {Kind::keyUp, 36, 0, 0.95}});
}

TEST_F(KeyPresserTest, HoldModeStopWithNothingHeldPostsNothing) {
  make({modeProfile("Notes", kCmdD, DictationMode::hold, "org.example.Notes")});
  // The wait covers the 0.35 s of the stop; a key-up without a key-down before it must not appear
  // even then.
  keys->handle(RemoteCommand::dictationStop, std::nullopt);
  advance(5);
  expectEvents({});
}

TEST_F(KeyPresserTest, ApplicationNotInFrontIsBroughtForwardFirst) {
  make({modeProfile("Editor", kCmdD, DictationMode::tap, "org.example.Editor")});
  keys->handle(RemoteCommand::dictation, std::nullopt);
  // 0.4 s for bringing the application forward on top of the usual 0.45 s.
  EXPECT_EQ(holds, (std::vector<double>{0.85}));
  // The activation is due at once, without any time passing; the key press then follows at 0.4 s.
  queue.runPending();
  ASSERT_EQ(workspace.activated.size(), 1u);
  EXPECT_EQ(workspace.activated[0], kEditorApp);
  advance(1);
  expectEvents({{Kind::keyDown, 2, 0x100000, 0.4}, {Kind::keyUp, 2, 0x100000, 0.4}});
}

TEST_F(KeyPresserTest, DoubleFnTapIsTwoModifierChangesAPauseApart) {
  // No running application has this name, so the profile counts as in front and the first press
  // needs no 0.4 s wait.
  make({modeProfile("Система", kFnFn)});
  keys->handle(RemoteCommand::dictationStart, std::nullopt);
  advance(1);
  // This key is sent as changes of the modifier flags: set on press, 0 on release. Each tap lasts
  // 0.04 s, and 0.12 s after the first release the second begins, at 0.16.
  expectEvents({{Kind::flagsChanged, 63, 0x800000, 0},
                {Kind::flagsChanged, 63, 0, 0.04},
                {Kind::flagsChanged, 63, 0x800000, 0.16},
                {Kind::flagsChanged, 63, 0, 0.20}});
}

TEST_F(KeyPresserTest, FewerThanTwoTapsTapsOnce) {
  for (std::optional<int64_t> taps : {std::optional<int64_t>(), std::optional<int64_t>(0),
                                      std::optional<int64_t>(1), std::optional<int64_t>(-4)}) {
    // The poster outlives each presser made in this loop, so its record has to be emptied by hand.
    poster.events.clear();
    Shortcut shortcut = kCmdD;
    shortcut.taps = taps;
    // The new presser loads the list the last one stored in the shared defaults, and make() then
    // replaces it.
    make({modeProfile("A", shortcut)});
    keys->handle(RemoteCommand::dictationStart, std::nullopt);
    advance(1);
    expectEvents({{Kind::keyDown, 2, 0x100000, 0}, {Kind::keyUp, 2, 0x100000, 0}});
  }
  poster.events.clear();
  Shortcut thrice = kCmdD;
  thrice.taps = 3;
  make({modeProfile("A", thrice)});
  keys->handle(RemoteCommand::dictationStart, std::nullopt);
  advance(1);
  // Press and release share one moment; the taps themselves are 0.12 s apart.
  expectEvents({{Kind::keyDown, 2, 0x100000, 0},
                {Kind::keyUp, 2, 0x100000, 0},
                {Kind::keyDown, 2, 0x100000, 0.12},
                {Kind::keyUp, 2, 0x100000, 0.12},
                {Kind::keyDown, 2, 0x100000, 0.24},
                {Kind::keyUp, 2, 0x100000, 0.24}});
}

TEST_F(KeyPresserTest, DictationTogglesByWhatTheTargetRecords) {
  make({modeProfile("A", kCmdD)});
  recording = true;
  keys->handle(RemoteCommand::dictation, std::nullopt);  // a stop: taps once recording
  EXPECT_TRUE(holds.empty()) << "a stop holds no voice";
  advance(1);
  // The target already records, so the toggle acts as a stop and waits the stop's 0.35 s, although
  // this presser never sent a start.
  expectEvents({{Kind::keyDown, 2, 0x100000, 0.35}, {Kind::keyUp, 2, 0x100000, 0.35}});
}

TEST_F(KeyPresserTest, StartWhileTheTargetRecordsPressesNothing) {
  make({modeProfile("A", kCmdD), modeProfile("Editor", kCmdD, DictationMode::tap, "org.example.Editor")});
  recording = true;
  keys->handle(RemoteCommand::dictationStart, std::nullopt);
  advance(1);
  expectEvents({});
  // The start press was not counted: the application in front may change the profile at once.
  recording = false;
  // Just 1 s has passed; a counted start would block the change of profile until more than 3 s had
  // gone by.
  workspace.bringForward(kEditorApp);
  EXPECT_EQ(keys->profileStore().selectedProfile()->name, "Editor");
}

TEST_F(KeyPresserTest, TapStopSoonAfterStartWaitsForRecordingToBegin) {
  make({modeProfile("A", kCmdD)});
  keys->handle(RemoteCommand::dictationStart, std::nullopt);
  advance(1);
  keys->handle(RemoteCommand::dictationStop, std::nullopt);
  // Runs at 1.35 and finds nothing recording; looks again every 0.25 s.
  advance(0.7);  // 1.7: checked at 1.35 and 1.6
  // Set at 1.7 s, between two looks, so the next look at 1.85 s finds the recording and taps.
  recording = true;
  advance(2);
  expectEvents({{Kind::keyDown, 2, 0x100000, 0},
                {Kind::keyUp, 2, 0x100000, 0},
                {Kind::keyDown, 2, 0x100000, 1.85},
                {Kind::keyUp, 2, 0x100000, 1.85}});
  // Once the stop has tapped, no further look may stay queued.
  EXPECT_EQ(queue.waiting(), 0u);
}

TEST_F(KeyPresserTest, TapStopGivesUpThreeSecondsAfterTheStart) {
  make({modeProfile("A", kCmdD)});
  keys->handle(RemoteCommand::dictationStart, std::nullopt);
  advance(1);
  // Leaves out the looks made for the start.
  recordingChecks = 0;
  keys->handle(RemoteCommand::dictationStop, std::nullopt);
  advance(3.15 - 1);
  // Checks at 1.35, 1.60, ..., 2.85; the run at 3.10 is past the start window.
  EXPECT_EQ(recordingChecks, 8);
  // A recording that begins after the stop gave up must not be tapped; the two events are those of
  // the start.
  recording = true;
  advance(5);
  EXPECT_EQ(poster.events.size(), 2u) << dump();
  EXPECT_EQ(queue.waiting(), 0u);
}

TEST_F(KeyPresserTest, TapStopGivesUpTwoSecondsAfterItsFirstCheck) {
  make({modeProfile("A", kCmdD)});
  keys->handle(RemoteCommand::dictationStart, std::nullopt);
  keys->handle(RemoteCommand::dictationStop, std::nullopt);
  // The stop first runs at 0.35; its deadline is 2.35, before the start window ends at 3.
  advance(2.4);
  // Taken at 2.4 s, just past the deadline, so any later look would raise the number.
  int checks = recordingChecks;
  recording = true;
  advance(5);
  EXPECT_EQ(recordingChecks, checks) << "no check after the deadline";
  EXPECT_EQ(poster.events.size(), 2u) << dump();
}

TEST_F(KeyPresserTest, TapStopLongAfterStartWithNothingRecordingPressesNothing) {
  make({modeProfile("A", kCmdD)});
  keys->handle(RemoteCommand::dictationStart, std::nullopt);
  // Far beyond the 3 s after a start in which a recording may still be about to begin, so the stop
  // looks once and does not retry.
  advance(10);
  keys->handle(RemoteCommand::dictationStop, std::nullopt);
  advance(0.35);
  EXPECT_EQ(queue.waiting(), 0u) << "no retry";
  recording = true;
  advance(5);
  EXPECT_EQ(poster.events.size(), 2u) << dump();
}

TEST_F(KeyPresserTest, ProfileWithoutShortcutPressesNothingAndHoldsNoVoice) {
  make({modeProfile("Голос", std::nullopt)});
  keys->handle(RemoteCommand::dictationStart, std::nullopt);
  keys->handle(RemoteCommand::dictationStop, std::nullopt);
  keys->handle(RemoteCommand::dictation, std::nullopt);
  advance(5);
  expectEvents({});
  // The voice is held back for a key press to take effect; with no key to press, holding it would
  // only delay the speech.
  EXPECT_TRUE(holds.empty());
}

TEST_F(KeyPresserTest, DictationStartWithValueTwoDoesNothingAtAll) {
  make({modeProfile("A", kCmdD)});
  // With the permission missing, a command that got as far as the permission check would raise the
  // count of checks and leave a trace.
  poster.trusted = false;
  int checks = poster.trustChecks;
  keys->handle(RemoteCommand::dictationStart, 2);
  advance(1);
  expectEvents({});
  EXPECT_EQ(poster.trustChecks, checks);
  EXPECT_FALSE(keys->lastCommand.get());
}

TEST_F(KeyPresserTest, SelectProfileNeedsAValidPositionAndNoPermission) {
  make({modeProfile("A", kCmdD), modeProfile("B", kCmdD)});
  poster.trusted = false;
  int checks = poster.trustChecks;
  auto first = keys->profileStore().selectedID();
  // A, B and the built-in profile make 0 to 2 the valid positions; 5 and a missing position are
  // ignored.
  keys->handle(RemoteCommand::selectProfile, 5);
  keys->handle(RemoteCommand::selectProfile, std::nullopt);
  EXPECT_EQ(keys->profileStore().selectedID(), first);
  keys->handle(RemoteCommand::selectProfile, 1);
  EXPECT_EQ(keys->profileStore().selectedProfile()->name, "B");
  // Selecting posts no key, so it works without the permission and neither asks for it nor shows
  // the prompt.
  EXPECT_EQ(poster.trustChecks, checks);
  EXPECT_EQ(poster.prompts, 0);
  EXPECT_FALSE(keys->lastCommand.get());
}

TEST_F(KeyPresserTest, WithoutPermissionThePromptShowsAtMostOnceAMinute) {
  // Must be set before make(), because the presser already reads the permission while it is being
  // created.
  poster.trusted = false;
  make();
  EXPECT_FALSE(keys->isTrusted.get());
  keys->handle(RemoteCommand::send, std::nullopt);
  EXPECT_EQ(poster.prompts, 1);
  advance(30);
  int checks = poster.trustChecks;
  keys->handle(RemoteCommand::up, std::nullopt);
  EXPECT_EQ(poster.prompts, 1);
  EXPECT_EQ(poster.trustChecks, checks + 1) << "the permission is still re-read";
  // 60.5 s after the first prompt, so it may show again. The refused command at 30 s did not
  // restart the minute.
  advance(30.5);
  keys->handle(RemoteCommand::cancel, std::nullopt);
  EXPECT_EQ(poster.prompts, 2);
  advance(1);
  expectEvents({});
  EXPECT_FALSE(keys->lastCommand.get());
  EXPECT_FALSE(keys->isScrolling()) << "nothing is queued for later";

  poster.trusted = true;  // granted outside the program
  // The command reads the permission again before acting, so the grant takes effect without a
  // restart.
  keys->handle(RemoteCommand::send, std::nullopt);
  EXPECT_TRUE(keys->isTrusted.get());
  advance(1);
  // One press and release of Return: the commands refused earlier are not made up for.
  EXPECT_EQ(poster.events.size(), 2u);
}

// The desktop's consent (its dialog, or a silent restore of an earlier grant) answers after the
// command that asked for it: that one command goes out when the answer is yes and comes soon.
TEST_F(KeyPresserTest, TheCommandThatOpenedTheDesktopsConsentGoesOnceGranted) {
  struct Case {
    const char* name;
    InputRoute grant;
    double answerAfter;
    bool granted;
    size_t keysPosted;  // Return down and up
  };
  const Case cases[] = {
      {"restored at once", InputRoute::portal, 0.1, true, 2},
      {"granted in the dialog", InputRoute::portal, 8, true, 2},
      {"granted too late", InputRoute::portal, KeyPresser::kHeldCommandLifetime + 1, true, 0},
      {"cancelled in the dialog", InputRoute::portal, 3, false, 0},
      {"a right granted elsewhere (udev rule)", InputRoute::uinput, 1, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    poster.events.clear();
    poster.prompts = 0;
    poster.trusted = false;
    poster.grant = c.grant;
    make();
    keys->handle(RemoteCommand::send, std::nullopt);
    EXPECT_EQ(poster.prompts, 1);
    // A second press while the dialog is up asks nothing and is not kept.
    keys->handle(RemoteCommand::cancel, std::nullopt);
    advance(c.answerAfter);
    poster.answerTrust(c.granted, c.granted ? std::nullopt
                                            : std::optional<std::string>("dialog cancelled"));
    EXPECT_EQ(keys->isTrusted.get(), c.granted);
    // Not while the dialog may still hold the keyboard.
    advance(KeyPresser::kAfterConsentDelay / 2);
    EXPECT_TRUE(poster.events.empty()) << dump();
    advance(1);
    ASSERT_EQ(poster.events.size(), c.keysPosted) << dump();
    for (const auto& event : poster.events) EXPECT_EQ(event.keyCode, KeyPresser::kReturn);
    // Nothing more is kept: a later grant posts nothing of the old command.
    poster.answerTrust(true);
    advance(1);
    EXPECT_EQ(poster.events.size(), c.keysPosted) << dump();
  }
}

TEST_F(KeyPresserTest, ActivationChangesTheProfileOnlyMoreThanThreeSecondsAfterAStart) {
  make({modeProfile("Notes", kCmdD, DictationMode::tap, "org.example.Notes"),
        modeProfile("Editor", kCmdD, DictationMode::tap, "org.example.Editor")});
  int changes = 0;
  // Set after make(), whose own saves would otherwise be counted.
  keys->profileStore().onProfilesChange = [&] { ++changes; };
  keys->handle(RemoteCommand::dictationStart, std::nullopt);
  advance(2);
  workspace.bringForward(kEditorApp);
  EXPECT_EQ(keys->profileStore().selectedProfile()->name, "Notes");
  advance(1);  // exactly 3 s: still not
  workspace.bringForward(kEditorApp);
  EXPECT_EQ(keys->profileStore().selectedProfile()->name, "Notes");
  advance(1);
  workspace.bringForward(kEditorApp);
  EXPECT_EQ(keys->profileStore().selectedProfile()->name, "Editor");
  // The two activations that came too early saved nothing, and they were not remembered for later
  // either.
  EXPECT_EQ(changes, 1);
  // Another application with no profile of its own selects the built-in one.
  workspace.bringForward({"org.example.Mail", "Mail", 12, true});
  EXPECT_TRUE(keys->profileStore().selectedProfile()->isBuiltIn());
}

TEST_F(KeyPresserTest, ActivationLeavesTheProfileAloneWhileDictatingHoldingOrForHelpers) {
  make({modeProfile("Notes", kCmdD, DictationMode::hold, "org.example.Notes"),
        modeProfile("Editor", kCmdD, DictationMode::tap, "org.example.Editor")});
  keys->isDictating.set(true);
  // No start was sent here, so isDictating alone is what blocks the change.
  workspace.bringForward(kEditorApp);
  EXPECT_EQ(keys->profileStore().selectedProfile()->name, "Notes");
  keys->isDictating.set(false);

  workspace.bringForward({"org.example.Editor", "Editor", 20, false});  // not a regular app
  EXPECT_EQ(keys->profileStore().selectedProfile()->name, "Notes");
  workspace.bringForward({"quorell", "Quorell", 21, true});  // this application
  EXPECT_EQ(keys->profileStore().selectedProfile()->name, "Notes");

  // Set directly, without announcing an activation, so the start finds Notes in front and the
  // profile is left alone.
  workspace.frontmost = kNotesApp;
  keys->handle(RemoteCommand::dictationStart, std::nullopt);
  // Well past the 3 s after a start, so the key still held is what blocks the change below.
  advance(10);
  ASSERT_TRUE(keys->holding());
  workspace.bringForward(kEditorApp);
  EXPECT_EQ(keys->profileStore().selectedProfile()->name, "Notes");
}

TEST_F(KeyPresserTest, PendingActionsOfAPresserThatIsGoneDoNothing) {
  make({modeProfile("A", kCmdD)});
  keys->handle(RemoteCommand::send, std::nullopt);
  keys->handle(RemoteCommand::up, std::nullopt);
  keys->handle(RemoteCommand::dictationStop, std::nullopt);
  // The queue has not run since the commands came in, so the key, the scroll ticks and the stop
  // are all still pending when the presser goes.
  keys.reset();
  advance(5);
  EXPECT_TRUE(poster.events.empty());
  // An activation must not reach the destroyed presser either, so it has to stop listening to the
  // workspace when it is destroyed.
  workspace.bringForward(kEditorApp);
}

TEST_F(KeyPresserTest, MicOffOnlyRecordsTheCommand) {
  make({modeProfile("A", kCmdD)});
  keys->handle(RemoteCommand::micOff, std::nullopt);
  keys->handle(RemoteCommand::listProfiles, std::nullopt);
  advance(1);
  expectEvents({});
  // listProfiles came later but is not recorded, so micOff is still the last command.
  EXPECT_EQ(keys->lastCommand.get(), RemoteCommand::micOff);
}

}  // namespace
}  // namespace quorell
