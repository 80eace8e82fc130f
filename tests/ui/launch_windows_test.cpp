// Which windows open at launch, with the setup judged by a model on in-memory services.
#include "ui/launch_windows.hpp"

#include <gtest/gtest.h>

#include "model/app_model.hpp"
#include "platform/doubles/manual_main_queue.hpp"
#include "platform/doubles/memory_audio_system.hpp"
#include "platform/doubles/memory_keychain.hpp"
#include "platform/doubles/memory_user_defaults.hpp"
#include "support/fake_audio_engines.hpp"
#include "support/fake_desktop.hpp"
#include "support/model_rig.hpp"

namespace quorell {
namespace {

// The expected triple reads onboarding, setup, panel. Unfinished onboarding holds the setup window
// back even when setup is needed, and a missing tray adds the panel independently:
// introDone=false, needsSetup=true, tray=false gives {true, false, true}.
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
  // The three flags are streamed without separators, so a failure on the third row prints 111 and
  // identifies its inputs.
  for (const auto& c : cases) {
    EXPECT_EQ(LaunchWindows::choose(c.introDone, c.needsSetup, c.tray), c.expected)
        << c.introDone << c.needsSetup << c.tray;
  }
}

TEST(PanelPlacement, DropsDownOnlyWhereTheProgramMayPlaceItsWindow) {
  using P = PanelPlacement;
  struct Case {
    bool tray, wayland, geometry;
    P expected;
  };
  const std::vector<Case> cases = {
      {true, false, true, P::belowIcon},   // X11 tray (XEmbed): under the icon
      {true, false, false, P::atPointer},  // X11 with a StatusNotifierItem host
      {true, true, false, P::window},      // Wayland: no place to put a drop-down
      {true, true, true, P::window},       // even if some tray ever told the icon's place
      {false, false, false, P::window},    // no tray at all
      {false, true, false, P::window},
      {false, false, true, P::window},
      {false, true, true, P::window},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PanelPlacementRule::choose(c.tray, c.wayland, c.geometry), c.expected)
        << c.tray << c.wayland << c.geometry;
    // The panel is made a drop-down exactly when some opening may drop it down.
    EXPECT_EQ(PanelPlacementRule::dropsDown(c.tray, c.wayland), c.expected != P::window)
        << c.tray << c.wayland << c.geometry;
  }
}

class NeedsSetupTest : public ::testing::Test, protected ModelRig {
 protected:

  std::unique_ptr<AppModel> makeModel() {
    return makeRigModel();
  }
};

// Starts with just one piece missing, then removes the others one at a time, so each answer of
// needsSetup() hangs on a single fact.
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
  // Profile, shortcut and trust are already in place here, so the cleared output device alone must
  // make the answer true.
  model->mic().selectedID.set(std::nullopt);
  EXPECT_TRUE(model->needsSetup());  // no output device
  model->mic().selectedID.set(5);
  EXPECT_FALSE(model->needsSetup());
  model->keys().isTrusted.set(false);
  EXPECT_TRUE(model->needsSetup());
  model->keys().isTrusted.set(true);
  // The copy keeps the id that was selected above, so the lost shortcut is the difference being
  // judged, not a changed selection.
  DictationProfile bare = withKey;
  bare.shortcut.reset();
  store.setProfiles({bare});
  EXPECT_TRUE(model->needsSetup());
  store.setProfiles({});
  EXPECT_TRUE(model->needsSetup());
  // The checks above are EXPECTs, which do not leave the test on failure, so the model is still
  // stopped.
  model->stop();
}

}  // namespace
TEST(PanelPlacement, AClickOnTheIconBringsABuriedPanelWindowForwardInsteadOfClosingIt) {
  struct Case {
    bool visible, dropsDown, active, hides;
  } cases[] = {
      {false, true, false, false},  // closed drop-down: opens
      {true, true, false, true},    // open drop-down: closes, active or not
      {true, true, true, true},
      {false, false, false, false},  // closed window: opens
      {true, false, true, true},     // the window in front: closes
      {true, false, false, false},   // a window under others: comes forward
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PanelPlacementRule::iconClickHides(c.visible, c.dropsDown, c.active), c.hides)
        << c.visible << c.dropsDown << c.active;
  }
}

}  // namespace quorell
