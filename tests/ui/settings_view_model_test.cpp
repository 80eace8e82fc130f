// The settings window's derived values, table by table, and its actions on a model with fakes.
#include "ui/settings_view_model.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/doubles/manual_main_queue.hpp"
#include "platform/doubles/memory_audio_system.hpp"
#include "platform/doubles/memory_keychain.hpp"
#include "platform/doubles/memory_user_defaults.hpp"
#include "support/fake_audio_engines.hpp"
#include "support/fake_desktop.hpp"
#include "support/model_rig.hpp"

namespace quorell {
namespace {

// Key code and modifiers are the same for each shortcut made here; only the label differs. Without
// a label the profile has no shortcut at all, which several row rules depend on.
DictationProfile profile(const std::string& name, std::optional<std::string> keyLabel,
                         bool builtIn = false) {
  DictationProfile p;
  p.id = Uuid::random();
  p.name = name;
  if (keyLabel) p.shortcut = Shortcut{2, 0x40000, *keyLabel, std::nullopt};
  if (builtIn) p.builtIn = true;
  return p;
}

// The id is what a selection refers to; the name is only what the picker shows.
AudioDevice device(uint32_t id, const std::string& name) {
  AudioDevice d;
  d.id = id;
  d.name = name;
  return d;
}

TEST(SettingsViewModel, PanesAndTheirStoredRawValues) {
  struct Case {
    std::optional<std::string> raw;
    SettingsPane pane;
  } cases[] = {{std::nullopt, SettingsPane::microphone}, {"microphone", SettingsPane::microphone},
               {"buttons", SettingsPane::buttons},       {"devices", SettingsPane::devices},
               {"claude", SettingsPane::claude},         {"Devices", SettingsPane::microphone},
               {"", SettingsPane::microphone},           {"general", SettingsPane::microphone}};
  // Matching is exact, including case: "Devices" is not "devices" and falls back to the microphone
  // pane, as do a missing, an empty and an unknown value.
  for (const auto& c : cases) {
    EXPECT_EQ(SettingsViewModel::paneFromRaw(c.raw), c.pane) << c.raw.value_or("(none)");
  }
  const std::vector<std::pair<std::string, int>> titlesAndHeights{
      {"Микрофон", 380}, {"Кнопки", 460}, {"Устройства", 300}, {"Claude", 200}};
  for (size_t i = 0; i < titlesAndHeights.size(); ++i) {
    // The table's order is part of what is checked, since titles and heights are compared by
    // index. Each stored raw value must also lead back to its own pane.
    const auto& info = SettingsViewModel::kPanes[i];
    EXPECT_EQ(info.title, titlesAndHeights[i].first);
    EXPECT_EQ(info.height, titlesAndHeights[i].second);
    EXPECT_EQ(SettingsViewModel::paneFromRaw(std::string(info.rawValue)), info.pane);
  }
}

// An unfinished setup opens the tab with what is missing: without a device to send the voice to,
// the microphone; then the keys and the shortcut, on the buttons tab.
TEST(SettingsViewModel, TheSetupOpensTheTabWithWhatIsMissing) {
  EXPECT_EQ(SettingsViewModel::setupPane(false), SettingsPane::microphone);
  EXPECT_EQ(SettingsViewModel::setupPane(true), SettingsPane::buttons);
}

TEST(SettingsViewModel, MicrophonePaneInstalledAndNotInstalled) {
  SettingsState notInstalled;
  // The selection is found by id, not by position. The list gains a row for no choice in front, so
  // the device with id 7 is checked in the third row.
  notInstalled.devices = {device(4, "Наушники"), device(7, "Колонки")};
  notInstalled.selectedID = 7;
  auto view = SettingsViewModel::microphonePane(notInstalled);
  EXPECT_FALSE(view.installed);
  EXPECT_EQ(view.installTitle, "Установить…");
  EXPECT_TRUE(view.installEnabled);
  EXPECT_FALSE(view.showsProgress);
  EXPECT_EQ(view.outputDevices, (std::vector<PickerEntry>{
                                    {"Не выбрано", false}, {"Наушники", false}, {"Колонки", true}}));
  EXPECT_TRUE(view.sourceMics.empty());
  // With nothing selected the check mark moves to the first row, so the picker still shows a
  // current choice.
  notInstalled.selectedID.reset();
  EXPECT_TRUE(SettingsViewModel::microphonePane(notInstalled).outputDevices[0].checked);

  SettingsState installed;
  installed.usesOwnMic = true;
  // This list has no row for an empty choice, so source id 2 checks the second row. Only one of
  // the two lists is filled at a time: outputs before installation, source microphones after it.
  installed.realMics = {device(1, "Встроенный"), device(2, "USB")};
  installed.sourceID = 2;
  installed.keeperNotice = "Zoom забирает микрофон";
  view = SettingsViewModel::microphonePane(installed);
  EXPECT_TRUE(view.installed);
  EXPECT_TRUE(view.keepsDefaultMic);
  EXPECT_EQ(view.keeperCaption, SettingsViewModel::kKeeperOnCaption);
  EXPECT_EQ(view.keeperNotice, "Zoom забирает микрофон");
  EXPECT_EQ(view.sourceMics,
            (std::vector<PickerEntry>{{"Встроенный", false}, {"USB", true}}));
  EXPECT_TRUE(view.outputDevices.empty());
  EXPECT_FALSE(view.showsUpdate);
  // Keeping the default microphone is on unless switched off, as the checks above relied on.
  // Switching it off swaps the caption for advice to choose the microphone by hand.
  installed.keepsDefaultMic = false;
  installed.needsUpdate = true;
  view = SettingsViewModel::microphonePane(installed);
  EXPECT_EQ(view.keeperCaption, "В программах, где нужны часы, выберите микрофон «Quorell».");
  EXPECT_TRUE(view.showsUpdate);
}

// Goes through the four combinations of installed and running. The update and remove buttons are
// checked on an installed microphone and the install button on a missing one, since these are the
// controls that matter in each state.
TEST(SettingsViewModel, EveryInstallButtonIsDisabledWhileAnInstallRuns) {
  for (bool installed : {false, true}) {
    for (bool running : {false, true}) {
      SettingsState state;
      state.usesOwnMic = installed;
      state.needsUpdate = true;
      state.isInstallingMic = running;
      // An error is present only in the idle cases, and the view must pass it on unchanged,
      // including its absence during a run.
      state.installError = running ? std::nullopt : std::optional<std::string>("Установка отменена.");
      const auto view = SettingsViewModel::microphonePane(state);
      if (installed) {
        EXPECT_EQ(view.updateEnabled, !running);
        EXPECT_EQ(view.removeEnabled, !running);
      } else {
        EXPECT_EQ(view.installEnabled, !running);
        EXPECT_EQ(view.showsProgress, running);
        EXPECT_EQ(view.installTitle, running ? "Установка…" : "Установить…");
      }
      EXPECT_EQ(view.installError, state.installError);
    }
  }
}

TEST(SettingsViewModel, ProfileRowsForBuiltInAndCustomProfiles) {
  SettingsState state;
  // The position in this list matters: it selects the colour of the row. Which row is active
  // depends on the selected id instead.
  state.profiles = {profile("Claude", "⌃ D"), profile("Новый", std::nullopt),
                    profile("Только микрофон", std::nullopt, true)};
  state.profiles[0].mode = DictationMode::hold;
  state.profiles[0].appEntryID = "claude";
  state.profiles[0].appName = "Claude";
  state.selectedProfileID = state.profiles[0].id;

  // The last argument says whether this row is recording a shortcut at the moment; it changes the
  // text and the flag of the key cap.
  const auto claude = SettingsViewModel::profileRow(state, 0, false);
  EXPECT_TRUE(claude.isActive);
  EXPECT_EQ(claude.selectSymbol, "largecircle.fill.circle");
  EXPECT_EQ(claude.selectOpacity, 1.0);
  EXPECT_EQ(claude.selectAccessibleName, "Используется сейчас");
  EXPECT_EQ(claude.color, ProfilePalette::color(0));
  EXPECT_EQ(claude.app, (AppChoice{"claude", "Claude"}));
  EXPECT_EQ(claude.cap, (KeyCapView{"⌃ D", false}));
  EXPECT_EQ(claude.capHelp, "Записать сочетание");
  EXPECT_TRUE(claude.modeVisible);
  EXPECT_EQ(claude.mode, DictationMode::hold);
  EXPECT_EQ(claude.endSymbol, "minus.circle.fill");
  EXPECT_EQ(claude.endAccessibleName, "Удалить профиль «Claude»");
  EXPECT_TRUE(claude.endVisible && claude.endEnabled);

  const auto fresh = SettingsViewModel::profileRow(state, 1, false);
  EXPECT_FALSE(fresh.isActive);
  EXPECT_EQ(fresh.selectSymbol, "circle.fill");
  EXPECT_EQ(fresh.selectOpacity, 0.5);
  EXPECT_EQ(fresh.selectAccessibleName, "Использовать сейчас");
  EXPECT_EQ(fresh.color, ProfilePalette::color(1));
  EXPECT_EQ(fresh.cap, (KeyCapView{"записать", false}));
  EXPECT_FALSE(fresh.modeVisible);  // no shortcut: no mode picker
  // The same profile while recording: the cap asks for a key press in place of offering to record.
  EXPECT_EQ(SettingsViewModel::profileRow(state, 1, true).cap, (KeyCapView{"нажмите…", true}));

  auto builtIn = SettingsViewModel::profileRow(state, 2, false);
  EXPECT_TRUE(builtIn.builtIn);
  EXPECT_EQ(builtIn.cap, (KeyCapView{"без клавиш", false}));
  EXPECT_EQ(builtIn.capHelp, SettingsViewModel::kBuiltInCapHelp);
  // On a custom row the end button deletes the profile; on the built-in row it only clears the
  // shortcut. With no shortcut there is nothing to clear, so the button is hidden until one is set
  // below.
  EXPECT_EQ(builtIn.endSymbol, "xmark.circle.fill");
  EXPECT_EQ(builtIn.endHelp, "Убрать сочетание: только голос");
  EXPECT_FALSE(builtIn.endVisible);
  EXPECT_FALSE(builtIn.modeVisible);
  state.profiles[2].shortcut = Shortcut{49, 0x40000, "⌃ Space", std::nullopt};
  builtIn = SettingsViewModel::profileRow(state, 2, false);
  EXPECT_TRUE(builtIn.endVisible && builtIn.endEnabled);
  EXPECT_TRUE(builtIn.modeVisible);
  EXPECT_EQ(builtIn.cap.text, "⌃ Space");

  // Colours wrap after seven profiles.
  state.profiles.clear();
  for (int i = 0; i < 9; ++i) state.profiles.push_back(profile("p", std::nullopt));
  // Index 8 modulo 7 is 1, so the ninth profile has the colour of the second.
  EXPECT_EQ(SettingsViewModel::profileRow(state, 8, false).color,
            SettingsViewModel::profileRow(state, 1, false).color);
}

TEST(SettingsViewModel, FooterNamesTheFirstBuiltInProfile) {
  const std::string start =
      "Запишите сочетание, которым в приложении включается микрофон. Профиль выбирается по "
      "приложению, которое впереди. В остальных работает «";
  const std::string end = "»: часы передают голос, а микрофон вы включаете сами.";
  // With no built-in profile in the list, the footer uses the standard name.
  EXPECT_EQ(SettingsViewModel::buttonsFooter({profile("Claude", "⌃ D")}),
            start + "Только микрофон" + end);
  // Two built-in profiles follow the custom one, and the earlier of them gives its name to the
  // text.
  EXPECT_EQ(SettingsViewModel::buttonsFooter({profile("Claude", "⌃ D"),
                                              profile("Голос", std::nullopt, true),
                                              profile("Второй", std::nullopt, true)}),
            start + "Голос" + end);
}

TEST(SettingsViewModel, DeviceRowsShowAPhoneByName) {
  SettingsState state;
  EXPECT_TRUE(SettingsViewModel::deviceRows(state).empty());
  // The rule is a search for "iphone" anywhere in the name, ignoring case. "myiphone" therefore
  // matches, while "Phone" lacks the leading letter and gets the watch symbol like any other name.
  for (const auto& [name, symbol] : std::vector<std::pair<std::string, std::string>>{
           {"iPhone Анны", "iphone"}, {"МОЙ IPHONE", "iphone"}, {"myiphone", "iphone"},
           {"Apple Watch", "applewatch"}, {"Phone", "applewatch"}}) {
    PairedPeer peer;
    peer.id = Uuid::random();
    peer.name = name;
    state.pairedDevices = {peer};
    const auto rows = SettingsViewModel::deviceRows(state);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].symbol, symbol) << name;
    EXPECT_EQ(rows[0].id, peer.id);
  }
}

TEST(SettingsViewModel, SoundSettingsPreferPavucontrolThenTheDesktopsOwn) {
  // Builds a probe that reports only the listed programs as present, so the choice does not depend
  // on what the test machine has installed.
  auto with = [](std::vector<std::string> present) {
    return SettingsViewModel::soundSettingsCommand([present](const std::string& program) {
      return std::find(present.begin(), present.end(), program) != present.end();
    });
  };
  // The preferred program is listed last here and in the next case, which shows that the order of
  // preference decides and not the order of the list.
  EXPECT_EQ(with({"gnome-control-center", "pavucontrol"}),
            (std::vector<std::string>{"pavucontrol"}));
  EXPECT_EQ(with({"systemsettings", "gnome-control-center"}),
            (std::vector<std::string>{"gnome-control-center", "sound"}));
  EXPECT_EQ(with({"systemsettings"}), (std::vector<std::string>{"systemsettings", "kcm_pulseaudio"}));
  EXPECT_EQ(with({}), std::nullopt);
}

// Runs the actions on a real model over the rig's fakes. The view model shares its defaults and
// poster with the tests, so stored values can be read and changed from outside.
class SettingsViewModelActions : public ::testing::Test, protected ModelRig {
 protected:
  std::unique_ptr<AppModel> model_;
  std::unique_ptr<SettingsViewModel> viewModel_;
  int grants_ = 0;

  void SetUp() override {
    model_ = makeRigModel();
    viewModel_ = std::make_unique<SettingsViewModel>(
        *model_, defaults_, poster_, SettingsViewModel::Actions{[this] { ++grants_; }});
  }
  // The view model holds a reference to the model and has to go first. The model is stopped before
  // either is destroyed.
  void TearDown() override {
    model_->stop();
    viewModel_.reset();
    model_.reset();
  }
  DictationProfiles& store() { return model_->keys().profileStore(); }
};

TEST_F(SettingsViewModelActions, PaneIsRememberedInTheDefaults) {
  EXPECT_EQ(viewModel_->pane(), SettingsPane::microphone);
  viewModel_->setPane(SettingsPane::devices);
  EXPECT_EQ(defaults_.text("settingsPane"), "devices");
  // A second view model over the same defaults takes the place of a restart.
  SettingsViewModel again(*model_, defaults_, poster_, {});
  EXPECT_EQ(again.pane(), SettingsPane::devices);
  defaults_.setText("settingsPane", "unknown");
  // The same object gave another pane a moment ago, so pane() reads the stored text on each call
  // and keeps no copy. An unknown text falls back to the first pane.
  EXPECT_EQ(again.pane(), SettingsPane::microphone);
}

TEST_F(SettingsViewModelActions, ProfilesAreAddedBeforeTheBuiltInEditedAndDeleted) {
  const auto builtIn = store().profiles().back();
  ASSERT_TRUE(builtIn.isBuiltIn());
  viewModel_->addProfile();
  ASSERT_EQ(store().profiles().size(), 2u);
  // The id is copied because the edits below replace the store's contents. Index 0 is the new
  // profile: it goes in front of the built-in one, which stays last.
  const Uuid added = store().profiles()[0].id;
  EXPECT_EQ(store().profiles()[1].id, builtIn.id);

  const Shortcut shortcut{2, 0x120000, "⇧⌘ D", std::nullopt};
  viewModel_->setShortcut(added, shortcut);
  viewModel_->setMode(added, DictationMode::hold);
  // Choosing an application also gives the profile that application's title as its name, replacing
  // the one it had.
  viewModel_->setApp(added, {"org.gnome.TextEditor", "Текстовый редактор"});
  auto edited = store().profiles()[0];
  EXPECT_EQ(edited.shortcut, shortcut);
  EXPECT_EQ(edited.mode, DictationMode::hold);
  EXPECT_EQ(edited.appEntryID, "org.gnome.TextEditor");
  EXPECT_EQ(edited.name, "Текстовый редактор");
  // Clearing the application keeps the name the profile had.
  viewModel_->setApp(added, {});
  viewModel_->setName(added, "Заметки");
  // Read again, since the earlier copy does not follow changes in the store.
  edited = store().profiles()[0];
  EXPECT_EQ(edited.appEntryID, std::nullopt);
  EXPECT_EQ(edited.name, "Заметки");
  // Stored, not only held: a fresh store over the same defaults reads the edits back.
  DictationProfiles reread(defaults_, workspace_);
  EXPECT_EQ(reread.profiles()[0], edited);

  viewModel_->selectProfile(added);
  EXPECT_EQ(store().selectedID(), added);
  // The built-in profile cannot be deleted, so only the second call removes something. One profile
  // remains, although the deleted one was the selected one.
  viewModel_->deleteProfile(builtIn.id);  // refused
  viewModel_->deleteProfile(added);
  ASSERT_EQ(store().profiles().size(), 1u);
  EXPECT_EQ(store().profiles()[0].id, builtIn.id);
  // Editing a profile that is gone changes nothing.
  viewModel_->setName(added, "x");
  EXPECT_EQ(store().profiles()[0].name, builtIn.name);
}

TEST_F(SettingsViewModelActions, TrustIsCheckedWithoutAskingAndGrantGoesToTheShell) {
  poster_.trusted = false;
  // Copies the poster's current answer into the model in both directions, false as well as true,
  // and never raises the system's question. Granting access is a separate action that only calls
  // the shell.
  viewModel_->refreshTrust();
  EXPECT_FALSE(model_->keys().isTrusted.get());
  poster_.trusted = true;
  viewModel_->refreshTrust();
  EXPECT_TRUE(model_->keys().isTrusted.get());
  EXPECT_EQ(poster_.prompts, 0);
  viewModel_->grantKeyAccess();
  EXPECT_EQ(grants_, 1);
}

TEST_F(SettingsViewModelActions, PickersWriteTheChoiceBack) {
  model_->mic().devices.set({device(4, "Наушники"), device(7, "Колонки")});
  // Row 0 means no choice, so row n stands for device n minus 1: row 2 is the second device, with
  // id 7.
  viewModel_->chooseOutput(2);
  EXPECT_EQ(model_->mic().selectedID.get(), 7u);
  viewModel_->chooseOutput(0);
  EXPECT_EQ(model_->mic().selectedID.get(), std::nullopt);
  viewModel_->chooseOutput(9);  // out of range: nothing
  EXPECT_EQ(model_->mic().selectedID.get(), std::nullopt);
}

TEST_F(SettingsViewModelActions, ObserversHearProfileAndModelChanges) {
  int changes = 0;
  viewModel_->observe([&] { ++changes; });
  viewModel_->addProfile();
  // One action may notify more than once, so the test asks for a rise and not for an exact count.
  EXPECT_GT(changes, 0);
  const int before = changes;
  // The count is taken again before this change because it comes from the model and not from the
  // profile store; the one observer must hear both sources.
  model_->mic().isInstallingMic.set(true);
  EXPECT_GT(changes, before);
}

}  // namespace
}  // namespace quorell
