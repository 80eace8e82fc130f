// Which windows open at launch, with the setup judged by a model on in-memory services.
#include "ui/launch_windows.hpp"

#include <gtest/gtest.h>

#include "app/mac_model.hpp"
#include "platform/doubles/manual_main_queue.hpp"
#include "platform/doubles/memory_audio_system.hpp"
#include "platform/doubles/memory_keychain.hpp"
#include "platform/doubles/memory_user_defaults.hpp"
#include "support/fake_audio_engines.hpp"
#include "support/fake_desktop.hpp"

namespace quorell {
namespace {

TEST(LaunchWindows, FollowTheOnboardingTheSetupAndTheTray) {
  struct Case {
    bool introDone, needsSetup, tray;
    LaunchWindows expected;
  };
  const std::vector<Case> cases = {
      {false, true, true, {true, false, false}},   // first launch: onboarding only
      {false, false, true, {true, false, false}},
      {true, true, true, {false, true, false}},    // onboarding done, setup not
      {true, false, true, {false, false, false}},  // only the tray icon
      {true, false, false, {false, false, true}},  // no tray: the panel as a window
      {false, true, false, {true, false, true}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LaunchWindows::choose(c.introDone, c.needsSetup, c.tray), c.expected)
        << c.introDone << c.needsSetup << c.tray;
  }
}

class NeedsSetupTest : public ::testing::Test {
 protected:
  ManualClock clock_;
  ManualMainQueue main_{clock_};
  MemoryKeychain keychain_;
  MemoryUserDefaults defaults_;
  fake::RecordingPoster poster_{clock_};
  fake::ScriptedWorkspace workspace_;
  MemoryAudioSystem audio_;
  FakeOutputEngines engines_;
  FakeCaptureUnits units_;

  std::unique_ptr<MacModel> makeModel() {
    MacModelEnvironment env{main_, clock_, keychain_, defaults_, poster_, workspace_};
    env.audio = &audio_;
    env.soundServer = &audio_;
    env.outputEngines = engines_.factory();
    env.captureUnits = units_.factory();
    env.httpPort = 0;
    env.listenHost = "127.0.0.1";
    return std::make_unique<MacModel>(env);
  }
};

TEST_F(NeedsSetupTest, AnyMissingPieceMeansSetupIsNeeded) {
  auto model = makeModel();
  auto& store = model->keys().profileStore();
  DictationProfile withKey;
  withKey.id = Uuid::random();
  withKey.name = "Claude";
  withKey.shortcut = Shortcut{2, 0, "D", std::nullopt};
  store.setProfiles({withKey});
  store.setSelectedID(withKey.id);
  model->keys().isTrusted.set(true);
  model->selectedID.set(std::nullopt);
  EXPECT_TRUE(model->needsSetup());  // no output device
  model->selectedID.set(5);
  EXPECT_FALSE(model->needsSetup());
  model->keys().isTrusted.set(false);
  EXPECT_TRUE(model->needsSetup());
  model->keys().isTrusted.set(true);
  DictationProfile bare = withKey;
  bare.shortcut.reset();
  store.setProfiles({bare});
  EXPECT_TRUE(model->needsSetup());
  store.setProfiles({});
  EXPECT_TRUE(model->needsSetup());
  model->stop();
}

}  // namespace
}  // namespace quorell
