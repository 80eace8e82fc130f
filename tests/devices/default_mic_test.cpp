// The default-input keeper against an in-memory sound server, in virtual time: claiming the
// default back, remembering the user's microphone, yielding to a program that keeps switching.
#include "devices/default_mic.hpp"

#include <gtest/gtest.h>

#include "platform/doubles/manual_clock.hpp"
#include "platform/doubles/memory_audio_system.hpp"
#include "platform/doubles/memory_user_defaults.hpp"

namespace quorell {
namespace {

constexpr uint32_t kVirtual = 5;
constexpr uint32_t kBuiltIn = 7;
constexpr uint32_t kUsb = 9;
constexpr uint32_t kSpeakers = 10;

// The UID doubles as the name. It is copied into the name before being moved into the UID;
// swapping the two lines would read a moved-from string.
MemoryAudioDevice dev(uint32_t id, std::string uid, int64_t inputs, int64_t outputs,
                      bool builtIn = false) {
  MemoryAudioDevice device;
  device.id = id;
  device.name = uid;
  device.uid = std::move(uid);
  device.inputChannels = inputs;
  device.outputChannels = outputs;
  device.builtIn = builtIn;
  return device;
}

class DefaultMicTest : public ::testing::Test {
 protected:
  // Starts settled, with the virtual microphone as default. Setting it directly leaves
  // defaultInputRequests() empty, so that log holds only what the keeper asks for.
  DefaultMicTest() {
    system_.addDevice(dev(kVirtual, "Quorell_UID", 1, 0));
    system_.addDevice(dev(kBuiltIn, "builtin-mic", 1, 0, true));
    system_.addDevice(dev(kUsb, "usb-mic", 1, 0));
    system_.addDevice(dev(kSpeakers, "speakers", 0, 2, true));
    system_.setDefaultInputDirectly(kVirtual);
  }

  // True when the keeper acted, either by claiming the default or by yielding; false when there
  // was nothing to do or it had already yielded.
  bool tick() { return keeper_.check(kVirtual, clock_.now()); }
  // Another program (or the user) picks `device`; the keeper notices on its next tick.
  bool switchAwayAndTick(uint32_t device) {
    system_.setDefaultInputDirectly(device);
    return tick();
  }
  // Counts requests for the virtual microphone, including refused ones, so it measures attempts
  // rather than successes.
  size_t claims() const {
    size_t count = 0;
    for (const auto id : system_.defaultInputRequests()) count += id == kVirtual;
    return count;
  }

  // Declaration order matters: the catalog is built on system_, and the keeper on catalog_ and
  // defaults_.
  ManualClock clock_;
  MemoryAudioSystem system_;
  MemoryUserDefaults defaults_;
  AudioDeviceCatalog catalog_{system_, 1};
  DefaultMic keeper_{DefaultMic::System::of(catalog_), defaults_};
};

TEST_F(DefaultMicTest, NothingToDoWhileTheVirtualMicrophoneIsTheDefault) {
  EXPECT_FALSE(tick());
  EXPECT_TRUE(keeper_.takeBacks().empty());
  EXPECT_TRUE(system_.defaultInputRequests().empty());
  EXPECT_FALSE(defaults_.has(DefaultMic::kSourceMicUIDKey));
}

TEST_F(DefaultMicTest, TakesTheDefaultBackAndRemembersTheChosenMicrophone) {
  EXPECT_TRUE(switchAwayAndTick(kUsb));
  EXPECT_EQ(system_.defaultInput(), kVirtual);
  // The choice is stored as a UID, and preferredSource() turns it back into a device identifier.
  EXPECT_EQ(defaults_.text(DefaultMic::kSourceMicUIDKey), "usb-mic");
  EXPECT_EQ(keeper_.preferredSource(), kUsb);
  EXPECT_EQ(keeper_.pausedReason(), std::nullopt);
}

TEST_F(DefaultMicTest, AnOutputDeviceOrUnreadableDefaultIsTakenBackWithoutBeingRemembered) {
  // Speakers have no input to record from, so storing them as the source would be useless. The
  // claim still enters the history, as does the one for a missing default, hence two take-backs.
  EXPECT_TRUE(switchAwayAndTick(kSpeakers));
  EXPECT_EQ(system_.defaultInput(), kVirtual);
  system_.setDefaultInputDirectly(std::nullopt);
  EXPECT_TRUE(tick());
  EXPECT_EQ(system_.defaultInput(), kVirtual);
  EXPECT_EQ(keeper_.takeBacks().size(), 2u);
  EXPECT_FALSE(defaults_.has(DefaultMic::kSourceMicUIDKey));
}

TEST_F(DefaultMicTest, YieldsOnTheFourthNeedWithinTenSeconds) {
  // The keeper claims at -0.1 s; another program switches away at 0, 2 and 4 s.
  system_.setDefaultInputDirectly(kBuiltIn);
  EXPECT_TRUE(tick());
  clock_.advance(0.1);
  EXPECT_TRUE(switchAwayAndTick(kUsb));
  clock_.advance(2.0);
  EXPECT_TRUE(switchAwayAndTick(kUsb));
  EXPECT_EQ(claims(), 3u);
  clock_.advance(2.0);
  // On the test clock the claims were made at 0, 0.1 and 2.1 s and this need comes at 4.1 s. All
  // three are under ten seconds old, so the tick yields: it returns true but sends no fourth
  // request.
  EXPECT_TRUE(switchAwayAndTick(kUsb));
  EXPECT_EQ(claims(), 3u);
  EXPECT_EQ(system_.defaultInput(), kUsb) << "the default stays with the other program";
  EXPECT_EQ(keeper_.pausedReason(),
            "Другая программа меняет микрофон по умолчанию. Quorell уступил. Включите снова, "
            "когда она закроется.");
  // Yielded: nothing more happens however often the default moves.
  clock_.advance(30.0);
  // By now the earlier claims are far older than ten seconds, and still nothing is claimed: the
  // pause does not run out with them.
  EXPECT_FALSE(switchAwayAndTick(kBuiltIn));
  EXPECT_EQ(claims(), 3u);
}

TEST_F(DefaultMicTest, OnlyClaimsLessThanTenSecondsOldCount) {
  struct Case {
    double fourthAt;  // seconds after the first claim
    bool yields;
  };
  // With claims at 0, 1 and 2 s, a need at 9.9 s finds all three recent and yields. At 10.0 s the
  // first is exactly ten seconds old and no longer counts, which leaves two, so the keeper claims
  // again.
  for (const auto& c : {Case{9.9, true}, Case{10.0, false}, Case{12.0, false}}) {
    MemoryUserDefaults defaults;
    // A new keeper and new defaults per case, so no history carries over. Time is passed to
    // check() directly and the shared clock stands still.
    DefaultMic keeper(DefaultMic::System::of(catalog_), defaults);
    const double start = clock_.now();
    for (const double at : {0.0, 1.0, 2.0, c.fourthAt}) {
      system_.setDefaultInputDirectly(kUsb);
      EXPECT_TRUE(keeper.check(kVirtual, start + at));
    }
    EXPECT_EQ(keeper.pausedReason().has_value(), c.yields) << c.fourthAt;
    EXPECT_EQ(system_.defaultInput(), c.yields ? kUsb : kVirtual) << c.fourthAt;
  }
}

TEST_F(DefaultMicTest, SwitchesElevenSecondsApartNeverMakeItYield) {
  for (int i = 0; i < 20; ++i) {
    EXPECT_TRUE(switchAwayAndTick(i % 2 ? kUsb : kBuiltIn));
    EXPECT_EQ(system_.defaultInput(), kVirtual);
    clock_.advance(11.0);
  }
  EXPECT_EQ(keeper_.pausedReason(), std::nullopt);
  // Old claims are dropped as new ones are made, so twenty rounds leave one entry instead of
  // twenty.
  EXPECT_EQ(keeper_.takeBacks().size(), 1u);
}

TEST_F(DefaultMicTest, ARefusingSystemAlsoEndsInTheYield) {
  system_.setRefusesDefaultInput(true);
  system_.setDefaultInputDirectly(kUsb);
  // The refused default stays on the USB microphone, so each tick finds the same need without
  // another switch. Failed claims count like successful ones; otherwise the keeper would retry
  // forever.
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(tick());
    EXPECT_EQ(keeper_.pausedReason(), std::nullopt);
    clock_.advance(0.1);
  }
  EXPECT_TRUE(tick());
  EXPECT_TRUE(keeper_.pausedReason().has_value());
  EXPECT_EQ(claims(), 3u);
}

TEST_F(DefaultMicTest, ResumeClearsTheMessageAndTheHistory) {
  for (int i = 0; i < 4; ++i) {
    switchAwayAndTick(kUsb);
    clock_.advance(0.5);
  }
  ASSERT_TRUE(keeper_.pausedReason().has_value());
  // The clock is at 2.0 s, with claims made at 0, 0.5 and 1.0 s. If the history survived, the next
  // tick would find three recent claims and yield again at once.
  keeper_.resume();
  EXPECT_EQ(keeper_.pausedReason(), std::nullopt);
  EXPECT_TRUE(keeper_.takeBacks().empty());
  EXPECT_TRUE(tick());
  EXPECT_EQ(system_.defaultInput(), kVirtual);
}

// The stored UID is used only if it names a present, real microphone. It is tried here as a
// removed device, the virtual microphone and the speakers, and each time the built-in microphone
// takes over.
TEST_F(DefaultMicTest, PreferredSourceFallsBackWhenTheStoredMicrophoneIsGoneOrNotReal) {
  defaults_.setText(DefaultMic::kSourceMicUIDKey, "usb-mic");
  EXPECT_EQ(keeper_.preferredSource(), kUsb);
  system_.removeDevice(kUsb);
  EXPECT_EQ(keeper_.preferredSource(), kBuiltIn);
  defaults_.setText(DefaultMic::kSourceMicUIDKey, "Quorell_UID");
  EXPECT_EQ(keeper_.preferredSource(), kBuiltIn);
  defaults_.setText(DefaultMic::kSourceMicUIDKey, "speakers");
  EXPECT_EQ(keeper_.preferredSource(), kBuiltIn);
  system_.removeDevice(kBuiltIn);
  EXPECT_EQ(keeper_.preferredSource(), std::nullopt);
}

TEST_F(DefaultMicTest, GiveBackOnlyMovesTheDefaultAwayFromTheVirtualMicrophone) {
  defaults_.setText(DefaultMic::kSourceMicUIDKey, "usb-mic");
  // The default is already on a real microphone, so the stored USB one must not replace it, and no
  // request may be sent at all.
  system_.setDefaultInputDirectly(kBuiltIn);
  keeper_.giveBack(kVirtual);
  EXPECT_EQ(system_.defaultInput(), kBuiltIn);
  EXPECT_TRUE(system_.defaultInputRequests().empty());

  system_.setDefaultInputDirectly(kVirtual);
  // Now the virtual microphone is the default, so it moves to the preferred source, the stored USB
  // microphone, rather than to the built-in one.
  keeper_.giveBack(kVirtual);
  EXPECT_EQ(system_.defaultInput(), kUsb);

  // No real microphone left: the default stays where it is.
  system_.removeDevice(kUsb);
  system_.removeDevice(kBuiltIn);
  system_.setDefaultInputDirectly(kVirtual);
  keeper_.giveBack(kVirtual);
  EXPECT_EQ(system_.defaultInput(), kVirtual);
}

}  // namespace
}  // namespace quorell
