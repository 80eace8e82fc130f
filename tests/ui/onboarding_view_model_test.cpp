// The wizard's state on a model with in-memory services and a virtual main queue.
#include "ui/onboarding_view_model.hpp"

#include <gtest/gtest.h>

#include "platform/doubles/manual_main_queue.hpp"
#include "platform/doubles/memory_audio_system.hpp"
#include "platform/doubles/memory_keychain.hpp"
#include "platform/doubles/memory_user_defaults.hpp"
#include "support/fake_audio_engines.hpp"
#include "support/fake_desktop.hpp"
#include "support/model_rig.hpp"

namespace quorell {
namespace {

using S = IntroStep;

// Each call draws a new random id, so two peers with the same name are still two devices. A test
// that needs the same device twice must keep the returned value.
PairedPeer peer(const std::string& name) {
  PairedPeer p;
  p.id = Uuid::random();
  p.name = name;
  return p;
}

// The rig's poster, defaults, queue and workspace are handed to each wizard built here, so a test
// changes a fake and then reads the effect through the wizard or the model. The two counters stand
// in for the shell's side of the wizard.
class OnboardingViewModelTest : public ::testing::Test, protected ModelRig {
 protected:
  std::unique_ptr<AppModel> model_;
  int trustRequests_ = 0;
  int dismissed_ = 0;

  // Both copies of the trust answer start false: the one the poster gives and the one the model
  // stores. The stored one is set after the model is built, so the buttons page starts out
  // incomplete whatever the constructor left there.
  void SetUp() override {
    poster_.trusted = false;
    model_ = makeRigModel();
    model_->keys().isTrusted.set(false);
  }
  // Wizards are locals of the test bodies and refer to the model, so they are gone by the time it
  // is stopped and then destroyed here.
  void TearDown() override {
    model_->stop();
    model_.reset();
  }

  // Builds a wizard without calling appear(), which the tests do themselves once the model is in
  // the state they want the start page to be chosen from.
  std::unique_ptr<OnboardingViewModel> wizard() {
    OnboardingViewModel::Environment env{*model_, poster_, defaults_, main_, workspace_};
    // Only counts the request and grants nothing, so a test that wants trust afterwards must set
    // it on the poster.
    env.requestTrust = [this] { ++trustRequests_; };
    env.dismiss = [this] { ++dismissed_; };
    return std::make_unique<OnboardingViewModel>(env);
  }

  // Microphone, trust and a custom profile: a fresh window starts at the device page.
  void settleAllButTheDevice() {
    // The model's flag and the poster are both set to true because the progress tick copies the
    // poster's answer into the model; with only the flag set, the two would disagree at the next
    // tick.
    model_->mic().usesOwnMic.set(true);
    model_->keys().isTrusted.set(true);
    poster_.trusted = true;
    DictationProfile p;
    p.id = Uuid::random();
    p.name = "Antigravity";
    p.shortcut = Shortcut{11, 0x40000, "⌃ B", std::nullopt};
    p.appEntryID = "antigravity";
    auto& store = model_->keys().profileStore();
    // setProfiles takes the whole list, so the current last entry, the built-in profile, is passed
    // along behind the new one.
    store.setProfiles(DictationProfiles::normalizeProfiles({p, store.profiles().back()}));
  }
};

// The pages run welcome 0, microphone 1, buttons 2, apps 3, device 4, test 5, so five steps
// forward from welcome land exactly on the last one. Stepping outside either end leaves the page
// unchanged.
TEST_F(OnboardingViewModelTest, AdvancingStopsAtTheTestPageAndFurthestFollows) {
  auto vm = wizard();
  vm->appear();
  EXPECT_EQ(vm->step(), S::welcome);
  vm->advance(-1);
  EXPECT_EQ(vm->step(), S::welcome);
  for (int i = 0; i < 5; ++i) vm->advance(1);
  EXPECT_EQ(vm->step(), S::test);
  vm->advance(1);  // past the last page: nothing
  EXPECT_EQ(vm->step(), S::test);
  EXPECT_FALSE(vm->finished());
  // Going back to page 4 and then opening page 1 moves only the current step; furthest keeps the
  // highest page reached, 5.
  vm->advance(-1);
  vm->open(S::microphone);
  EXPECT_EQ(vm->step(), S::microphone);
  EXPECT_EQ(vm->furthest(), S::test);
}

// Time passes only through main_.advance(). Nothing is stored after 0.5 seconds, but the flag has
// turned true after 1.1, so the change comes from the timed tick and not from assigning to the
// poster.
TEST_F(OnboardingViewModelTest, ProgressTickStoresTrustOnlyWhileShown) {
  auto vm = wizard();
  vm->appear();
  EXPECT_TRUE(vm->isProgressRunning());
  poster_.trusted = true;
  main_.advance(0.5);
  EXPECT_FALSE(model_->keys().isTrusted.get());
  main_.advance(0.6);
  EXPECT_TRUE(model_->keys().isTrusted.get());
  EXPECT_EQ(poster_.prompts, 0);  // the tick never prompts

  vm->disappear();
  EXPECT_FALSE(vm->isProgressRunning());
  // Three seconds would be enough for several ticks. The flag stays true although the poster now
  // says false, which shows that nothing polls once the wizard has disappeared.
  poster_.trusted = false;
  main_.advance(3);
  EXPECT_TRUE(model_->keys().isTrusted.get());
}

TEST_F(OnboardingViewModelTest, ButtonsPageAsksOnceAndCompletesByItself) {
  // With the own microphone already in use, appear() skips the welcome and microphone pages and
  // opens at buttons.
  model_->mic().usesOwnMic.set(true);
  auto vm = wizard();
  vm->appear();
  ASSERT_EQ(vm->step(), S::buttons);
  EXPECT_EQ(vm->primaryButton().action, IntroAction::requestTrust);
  // Asking records only that the question was put. The page becomes complete later, when the tick
  // finds the poster trusted, with no further action from the user.
  vm->perform(IntroAction::requestTrust);
  EXPECT_EQ(trustRequests_, 1);
  EXPECT_TRUE(vm->facts().askedTrust);
  poster_.trusted = true;
  main_.advance(1.0);
  EXPECT_EQ(vm->primaryButton(), (IntroButton{"Продолжить", IntroAction::advance, true}));
  // Sidebar rows follow the page order, so index 2 is the buttons page.
  EXPECT_EQ(vm->sidebar()[2].marker, StepMarker::done);
}

TEST_F(OnboardingViewModelTest, ADevicePairedOnTheDevicePageMovesToTheTest) {
  settleAllButTheDevice();
  auto vm = wizard();
  vm->appear();
  ASSERT_EQ(vm->step(), S::device);
  EXPECT_FALSE(vm->primaryButton().enabled);
  // The count rises from 0 to 1 while the device page is open, and that moves the wizard from page
  // 4 to page 5. No queue time is needed between the change and the check.
  model_->receiver().pairedDevices.set({peer("Мои часы")});
  EXPECT_EQ(vm->step(), S::test);
  EXPECT_EQ(vm->furthest(), S::test);
}

TEST_F(OnboardingViewModelTest, ADevicePairedElsewhereOnlyEnablesTheDevicePage) {
  auto vm = wizard();
  vm->appear();
  vm->advance(1);
  ASSERT_EQ(vm->step(), S::microphone);
  // Index 4 is the device page. It lies beyond furthest, which is 1 here, so at first it cannot be
  // opened; a paired device unlocks it without moving the user off the microphone page.
  EXPECT_FALSE(vm->sidebar()[4].enabled);
  model_->receiver().pairedDevices.set({peer("Мои часы")});
  EXPECT_EQ(vm->step(), S::microphone);
  EXPECT_TRUE(vm->sidebar()[4].enabled);
  vm->open(S::device);
  EXPECT_EQ(vm->primaryButton(), (IntroButton{"Продолжить", IntroAction::advance, true}));
  // Forgetting it is a change of count, but not a rise above zero: the page stays.
  model_->receiver().pairedDevices.set({});
  EXPECT_EQ(vm->step(), S::device);
}

// The shell's answer is read each time: a tray that comes up late changes the texts.
TEST_F(OnboardingViewModelTest, TrayFactFollowsTheShell) {
  EXPECT_TRUE(wizard()->facts().hasTray);  // a shell that does not say keeps the tray texts
  bool tray = false;
  OnboardingViewModel::Environment env{*model_, poster_, defaults_, main_, workspace_};
  // The callback reads the local through a reference, so changing the variable changes the next
  // facts() result without rebuilding the wizard.
  env.hasTray = [&tray] { return tray; };
  OnboardingViewModel vm(env);
  EXPECT_FALSE(vm.facts().hasTray);
  tray = true;
  EXPECT_TRUE(vm.facts().hasTray);
}

TEST_F(OnboardingViewModelTest, HeardOnlyWhenLoudWithALinkWhileOnTheTestPage) {
  settleAllButTheDevice();
  // Pairing before appear() completes the last unfinished setup page, so the wizard opens directly
  // on the test page.
  model_->receiver().pairedDevices.set({peer("Мои часы")});
  auto vm = wizard();
  vm->appear();
  ASSERT_EQ(vm->step(), S::test);
  model_->receiver().level.set(0.5f);  // loud, but no link
  EXPECT_FALSE(vm->facts().heard);
  // The level has not changed since the previous check. The link alone completes the condition, so
  // a change of either value has to be evaluated.
  model_->receiver().link.set(LinkKind::tcp);
  EXPECT_TRUE(vm->facts().heard);
  EXPECT_EQ(vm->primaryButton(), (IntroButton{"Готово", IntroAction::finish, true}));
  EXPECT_EQ(vm->secondaryButton(), std::nullopt);

  // Sound on another page does not count: the condition must turn true on the test page.
  vm->appear();
  // The new appearance has cleared the earlier result. Dropping to 0 here makes the condition
  // false, so that the next rise, to 0.5, falls on the device page and is still in force when the
  // test page opens.
  model_->receiver().level.set(0.0f);
  vm->open(S::device);
  model_->receiver().level.set(0.5f);
  vm->open(S::test);
  EXPECT_FALSE(vm->facts().heard);
  // Back to silence first: the level was still 0.5, and without a drop there would be no new rise
  // to detect. Then 0.08 fails the strict comparison and 0.09 passes it.
  model_->receiver().level.set(0.0f);
  model_->receiver().level.set(0.08f);  // at the threshold is silence
  EXPECT_FALSE(vm->facts().heard);
  model_->receiver().level.set(0.09f);
  EXPECT_TRUE(vm->facts().heard);
}

TEST_F(OnboardingViewModelTest, FinishingAndClosingMarkTheIntroDone) {
  auto vm = wizard();
  vm->appear();
  for (int i = 0; i < 5; ++i) vm->advance(1);
  // The test page offers this second button because nothing has been heard yet; it finishes the
  // wizard all the same.
  vm->perform(vm->secondaryButton()->action);  // "Пропустить"
  EXPECT_TRUE(vm->finished());
  EXPECT_TRUE(model_->settings().introDone.get());
  EXPECT_EQ(defaults_.boolean("introDone"), true);
  // Once finished, the wizard locks its navigation: there is no way back and even the first
  // sidebar row is disabled. The window stays open until the close action, so dismiss has not been
  // called yet.
  EXPECT_FALSE(vm->showsBack());
  EXPECT_FALSE(vm->sidebar()[0].enabled);
  EXPECT_EQ(dismissed_, 0);
  EXPECT_EQ(vm->primaryButton().title, "Закрыть");

  // Closing alone (the window's own close button is not it) also writes the flag.
  model_->settings().introDone.set(false);
  // The model's flag and the stored value are both cleared, so the checks below can pass only if
  // closing writes them again.
  defaults_.remove("introDone");
  vm->perform(IntroAction::close);
  EXPECT_EQ(dismissed_, 1);
  EXPECT_TRUE(model_->settings().introDone.get());
  EXPECT_EQ(defaults_.boolean("introDone"), true);
  EXPECT_FALSE(vm->isProgressRunning());
}

TEST_F(OnboardingViewModelTest, QuickPicksAreTheInstalledCandidates) {
  workspace_.locations["antigravity"] = "/usr/share/applications/antigravity.desktop";
  workspace_.locations["com.openai.chat"] = "/opt/chat.desktop";
  workspace_.locations["org.gnome.TextEditor"] = "/usr/share/applications/x.desktop";
  auto vm = wizard();
  // The text editor is installed but is not a candidate, so it is left out. The result keeps the
  // candidates' own order, not the order in which the locations were added.
  EXPECT_EQ(vm->quickPicks(), (std::vector<std::string>{"com.openai.chat", "antigravity"}));
}

TEST_F(OnboardingViewModelTest, ChoosingAnAppProposesItsShortcutOrLeavesItEmpty) {
  auto vm = wizard();
  vm->appear();
  vm->open(S::apps);
  vm->chooseApp("antigravity", "Antigravity");
  EXPECT_EQ(vm->facts().shortcut, (Shortcut{11, 0x40000, "⌃ B", std::nullopt}));
  EXPECT_TRUE(vm->primaryButton().enabled);

  // A recorded shortcut survives choosing the same application again.
  const Shortcut mine{2, 0x40000, "⌃ D", std::nullopt};
  vm->setShortcut(mine);
  vm->chooseApp("antigravity", "Antigravity");
  EXPECT_EQ(vm->facts().shortcut, mine);

  // Switching to a different application drops the recorded shortcut. This one has no proposal, so
  // the shortcut is empty and the page cannot continue until one is recorded.
  vm->chooseApp("org.gnome.TextEditor", "Текстовый редактор");
  EXPECT_EQ(vm->facts().shortcut, std::nullopt);
  EXPECT_FALSE(vm->primaryButton().enabled);
  vm->perform(IntroAction::addProfileAndAdvance);  // disabled: nothing happens
  EXPECT_EQ(vm->step(), S::apps);
  // The single profile is the built-in one, so the disabled action has added nothing.
  EXPECT_EQ(model_->keys().profileStore().profiles().size(), 1u);
  vm->setShortcut(mine);
  EXPECT_TRUE(vm->primaryButton().enabled);
}

TEST_F(OnboardingViewModelTest, ContinueAddsTheProfileReplacingOneForTheSameApp) {
  auto& store = model_->keys().profileStore();
  DictationProfile old;
  old.id = Uuid::random();
  old.name = "Старый";
  old.appEntryID = "antigravity";
  old.mode = DictationMode::hold;
  DictationProfile other;
  other.id = Uuid::random();
  other.name = "Терминал";
  other.appEntryID = "org.gnome.Terminal";
  // Neither profile given here is built-in; normalizing supplies that one at the end, which makes
  // the list old, other, built-in.
  store.setProfiles(DictationProfiles::normalizeProfiles({old, other}));
  // A copy, because the store's list is replaced below and a reference into it could not serve for
  // the comparison.
  const DictationProfile builtIn = store.profiles().back();
  const uint8_t version = store.profilesVersion();

  auto vm = wizard();
  vm->appear();
  vm->open(S::apps);
  vm->chooseApp("antigravity", "Antigravity");
  vm->perform(IntroAction::addProfileAndAdvance);
  EXPECT_EQ(vm->step(), S::device);

  const auto& profiles = store.profiles();
  ASSERT_EQ(profiles.size(), 3u);
  // The list goes from old, other, built-in to added, other, built-in. The replacement is a new
  // profile, not an edit: it has its own id and the tap mode, although the old one used hold.
  const DictationProfile& added = profiles[0];
  EXPECT_NE(added.id, old.id);
  EXPECT_EQ(added.name, "Antigravity");
  EXPECT_EQ(added.appEntryID, "antigravity");
  EXPECT_EQ(added.appName, "Antigravity");
  EXPECT_EQ(added.shortcut, (Shortcut{11, 0x40000, "⌃ B", std::nullopt}));
  EXPECT_EQ(added.mode, DictationMode::tap);
  EXPECT_FALSE(added.isBuiltIn());
  EXPECT_EQ(profiles[1], other);
  EXPECT_EQ(profiles[2], builtIn);
  EXPECT_NE(store.profilesVersion(), version);
  // Saved: the stored list reads back the same.
  const auto stored = decodeDictationProfiles(*defaults_.data(DictationProfiles::kProfilesKey));
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, profiles);
  EXPECT_EQ(vm->summary()[2], (SummaryRow{"macwindow", "Antigravity", "⌃ B"}));
  EXPECT_EQ(vm->sidebar()[3].marker, StepMarker::done);
}

TEST_F(OnboardingViewModelTest, EachAppearanceStartsAfresh) {
  auto vm = wizard();
  vm->appear();
  vm->perform(IntroAction::advance);
  vm->chooseApp("antigravity", "Antigravity");
  vm->finish();
  // The model changes between the two appearances, so the second start page has to be worked out
  // again: buttons, not welcome and not the page the first run ended on.
  model_->mic().usesOwnMic.set(true);
  vm->appear();
  EXPECT_FALSE(vm->finished());
  EXPECT_EQ(vm->step(), S::buttons);
  EXPECT_EQ(vm->furthest(), S::buttons);
  EXPECT_EQ(vm->facts().appID, std::nullopt);
  EXPECT_EQ(vm->facts().shortcut, std::nullopt);
}

// A preview takes its page and facts from the given structure. appear() starts no timer and keeps
// the page, and a device paired in the model does not reach the facts.
TEST_F(OnboardingViewModelTest, APreviewShowsItsOwnFacts) {
  IntroPreview preview;
  preview.step = S::apps;
  preview.facts.appName = "Antigravity";
  preview.facts.shortcut = Shortcut{11, 0x40000, "⌃ B", std::nullopt};
  OnboardingViewModel::Environment env{*model_, poster_, defaults_, main_, workspace_};
  OnboardingViewModel vm(env, preview);
  vm.appear();
  EXPECT_FALSE(vm.isProgressRunning());
  EXPECT_EQ(vm.step(), S::apps);
  EXPECT_EQ(vm.sidebar()[3].marker, StepMarker::done);
  model_->receiver().pairedDevices.set({peer("x")});
  EXPECT_EQ(vm.facts().deviceName, std::nullopt);
  EXPECT_EQ(vm.summary()[2], (SummaryRow{"macwindow", "Antigravity", "⌃ B"}));
}

}  // namespace
}  // namespace quorell
