// The tray panel's derived values, table by table, and its actions on a model with fakes.
#include "ui/menu_panel_view_model.hpp"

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

// Without a label the profile gets no shortcut at all, which is how the tests build the "not set"
// cases. The id is fresh on each call, so two profiles with the same name remain distinct.
DictationProfile panelProfile(const std::string& name, std::optional<std::string> keyLabel) {
  DictationProfile p;
  p.id = Uuid::random();
  p.name = name;
  if (keyLabel) p.shortcut = Shortcut{2, 0, *keyLabel, std::nullopt};
  return p;
}

// Paired, trusted, a profile with a shortcut: no notice at all.
PanelState settled() {
  PanelState state;
  state.isRunning = true;
  state.pairedDevices = 1;
  state.profiles = {panelProfile("Claude", "⌃ D")};
  // This is a copy of the list entry, not a link to it. A test that changes profiles must change
  // selectedProfile too, or the two will disagree.
  state.selectedProfile = state.profiles[0];
  state.isTrusted = true;
  return state;
}

// The tooltip names what a click would do, so it runs opposite to the status: stopped reception
// offers to switch on, running reception offers to switch off, whatever the link.
TEST(MenuPanelViewModel, StatusFollowsReceptionAndTheLink) {
  struct Case {
    bool running;
    std::optional<LinkKind> link;
    StatusColor color;
    std::string text;
    std::string tooltip;
  };
  // The Wi-Fi texts contain U+2011, the non-breaking hyphen. The comparison is byte for byte, so
  // typing an ordinary hyphen here would fail although it looks the same.
  const std::vector<Case> cases = {
      {false, std::nullopt, StatusColor::secondary, "Приём выключен", "Включить приём звука"},
      {true, std::nullopt, StatusColor::orange, "Ждёт часы", "Выключить приём звука"},
      {true, LinkKind::tcp, StatusColor::green, "На связи через Wi\u2011Fi", "Выключить приём звука"},
      {true, LinkKind::http, StatusColor::green, "На связи через Wi\u2011Fi HTTP",
       "Выключить приём звука"},
      {true, LinkKind::ble, StatusColor::green, "На связи через Bluetooth", "Выключить приём звука"},
      {true, LinkKind::phone, StatusColor::green, "На связи через iPhone", "Выключить приём звука"},
  };
  for (const auto& c : cases) {
    // A blank state is enough: the three status functions are judged on isRunning and link alone,
    // with no devices or profiles set up.
    PanelState state;
    state.isRunning = c.running;
    state.link = c.link;
    EXPECT_EQ(MenuPanelViewModel::statusColor(state), c.color) << c.text;
    EXPECT_EQ(MenuPanelViewModel::statusText(state), c.text);
    EXPECT_EQ(MenuPanelViewModel::switchTooltip(state), c.tooltip) << c.text;
  }
}

TEST(MenuPanelViewModel, OnlyTheFirstApplicableNoticeShows) {
  struct Case {
    std::string name;
    std::function<void(PanelState&)> arrange;
    std::optional<Notice> expected;
  };
  const std::string noDevices =
      "Часы не подключены. Откройте Quorell на часах или iPhone — на компьютере появится код.";
  const std::vector<Case> cases = {
      {"settled", [](PanelState&) {}, std::nullopt},
      {"problem beats every other rule",
       [](PanelState& s) {
         s.problem = "Звук ушёл: звуковой сервер не отвечает. Выключите и включите приём.";
         s.pairedDevices = 0;
         s.selectedProfile.reset();
         s.isTrusted = false;
         s.keeperNotice = "x";
       },
       Notice{"Звук ушёл: звуковой сервер не отвечает. Выключите и включите приём.", std::nullopt,
              std::nullopt}},
      {"introduction put off: it is offered before what it would set up",
       [](PanelState& s) {
         s.introDone = false;
         s.pairedDevices = 0;
         s.selectedProfile.reset();
         s.isTrusted = false;
       },
       Notice{"Настройка не закончена: осталось несколько шагов.", "Продолжить…",
              NoticeAction::continueIntro}},
      {"a problem beats the unfinished introduction",
       [](PanelState& s) {
         s.introDone = false;
         s.problem = "Сломалось";
       },
       Notice{"Сломалось", std::nullopt, std::nullopt}},
      {"no paired device, no button",
       [](PanelState& s) {
         s.pairedDevices = 0;
         s.isTrusted = false;
       },
       Notice{noDevices, std::nullopt, std::nullopt}},
      {"profile without a shortcut",
       [](PanelState& s) {
         s.selectedProfile = panelProfile("Терминал", std::nullopt);
         s.isTrusted = false;
       },
       Notice{"Для «Терминал» не задано сочетание, которым включается микрофон.", "Задать…",
              NoticeAction::setShortcut}},
      {"no profile at all: empty name",
       [](PanelState& s) {
         s.profiles.clear();
         s.selectedProfile.reset();
       },
       Notice{"Для «» не задано сочетание, которым включается микрофон.", "Задать…",
              NoticeAction::setShortcut}},
      {"keys not allowed",
       [](PanelState& s) {
         s.isTrusted = false;
         s.keeperNotice = "x";
       },
       Notice{"Кнопкам часов нужно разрешение на запись в /dev/uinput.", "Разрешить…",
              NoticeAction::grantKeyAccess}},
      {"keeper notice",
       [](PanelState& s) { s.keeperNotice = "Микрофон по умолчанию сменили."; },
       Notice{"Микрофон по умолчанию сменили.", "Включить", NoticeAction::keepDefaultMic}},
  };
  for (const auto& c : cases) {
    PanelState state = settled();
    c.arrange(state);
    EXPECT_EQ(MenuPanelViewModel::currentNotice(state), c.expected) << c.name;
  }
}

TEST(MenuPanelViewModel, LinkChipsMarkOnlyTheLinkInUse) {
  PanelState state = settled();
  // The Bluetooth tooltip is the one that carries a live state: "ждёт" here becomes "Bluetooth:
  // ждёт" below, while the other three are fixed texts.
  state.bluetoothState = "ждёт";
  auto chips = MenuPanelViewModel::linkChips(state);
  // This has to be an ASSERT: the loop below indexes labels by the number of chips, and a fifth
  // chip would read past the end of its four entries.
  ASSERT_EQ(chips.size(), 4u);
  const std::vector<std::pair<std::string, std::string>> labels = {
      {"Wi\u2011Fi", "Wi\u2011Fi"},
      {"HTTP", "Wi\u2011Fi HTTP"},
      {"Bluetooth", "Bluetooth: ждёт"},
      {"iPhone", "Через iPhone"}};
  for (size_t i = 0; i < chips.size(); ++i) {
    EXPECT_EQ(chips[i].label, labels[i].first);
    EXPECT_EQ(chips[i].tooltip, labels[i].second);
    EXPECT_FALSE(chips[i].active);
    EXPECT_EQ(chips[i].accessibleValue, "");
  }
  state.link = LinkKind::ble;
  chips = MenuPanelViewModel::linkChips(state);
  // The accessible value is checked along with the active flag, so that the chip in use is also
  // announced in words; the others must keep an empty value.
  for (const auto& chip : chips) {
    EXPECT_EQ(chip.active, chip.kind == LinkKind::ble);
    EXPECT_EQ(chip.accessibleValue, chip.kind == LinkKind::ble ? "используется" : "");
  }
}

TEST(MenuPanelViewModel, DictationRowShowsTheSelectedProfileAndItsKey) {
  PanelState state = settled();
  state.profiles.push_back(panelProfile("Терминал", std::nullopt));
  state.profiles.push_back(panelProfile("Почта", "fn fn"));
  state.selectedProfile = state.profiles[2];
  // The index and the profile are separate fields and are set together here. The index gives the
  // row's selection and the tint, while the key cap comes from the profile.
  state.selectedIndex = 2;
  auto row = MenuPanelViewModel::dictationRow(state);
  EXPECT_EQ(row.profileNames, (std::vector<std::string>{"Claude", "Терминал", "Почта"}));
  EXPECT_EQ(row.selected, 2u);
  EXPECT_EQ(row.key, (KeyCapView{"fn fn", false}));
  EXPECT_EQ(row.symbol, "mic.fill");
  EXPECT_EQ(row.tint, ProfilePalette::color(2));

  // Dictating keeps the key's label but turns on the second value of the key cap and swaps the
  // microphone symbol for the waveform.
  state.isDictating = true;
  row = MenuPanelViewModel::dictationRow(state);
  EXPECT_EQ(row.key, (KeyCapView{"fn fn", true}));
  EXPECT_EQ(row.symbol, "waveform");

  // Only the profile changes, the index stays 2. The key text still turns to "нет", which shows
  // that the cap follows selectedProfile and not the index.
  state.selectedProfile = state.profiles[1];  // no shortcut
  EXPECT_EQ(MenuPanelViewModel::dictationRow(state).key.text, "нет");
  // The index is still 2 from above, but with an empty list the row must report no selection
  // rather than point at an entry that does not exist.
  state.profiles.clear();
  state.selectedProfile.reset();
  row = MenuPanelViewModel::dictationRow(state);
  EXPECT_EQ(row.key.text, "нет");
  EXPECT_FALSE(row.selected);
}

// The crown row stands for two commands, so up and down both light the third row. Dictation has no
// row here and lights none.
TEST(MenuPanelViewModel, RemoteRowsFlashForTheLastCommand) {
  struct Case {
    std::optional<RemoteCommand> last;
    std::vector<bool> flashes;  // send, cancel, crown
  };
  const std::vector<Case> cases = {
      {std::nullopt, {false, false, false}},
      {RemoteCommand::send, {true, false, false}},
      {RemoteCommand::cancel, {false, true, false}},
      {RemoteCommand::up, {false, false, true}},
      {RemoteCommand::down, {false, false, true}},
      {RemoteCommand::dictation, {false, false, false}},
  };
  for (const auto& c : cases) {
    PanelState state = settled();
    state.lastCommand = c.last;
    const auto rows = MenuPanelViewModel::remoteRows(state);
    // Stops the test before the loop indexes three rows that might not be there.
    ASSERT_EQ(rows.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(rows[i].flash, c.flashes[i]) << i;
  }
  // The settled state has no last command, so the flash value is false in all three rows. The
  // first two show a key cap; the crown row has no cap and carries the word "прокрутка" instead.
  const auto rows = MenuPanelViewModel::remoteRows(settled());
  EXPECT_EQ(rows[0], (RemoteRowView{"arrow.up", "Отправить", "↩", std::nullopt, false}));
  EXPECT_EQ(rows[1], (RemoteRowView{"xmark", "Отменить", "esc", std::nullopt, false}));
  EXPECT_EQ(rows[2], (RemoteRowView{"digitalcrown.horizontal.arrow.clockwise", "Колёсико",
                                    std::nullopt, "прокрутка", false}));
}

// The name is looked up by id in the device list. Id 7 gives its name; no selection, the empty
// name of id 9 and the unknown id 8 all fall back to the dash.
TEST(MenuPanelViewModel, MicrophoneLineNamesTheOutputOrOffersTheSourcePicker) {
  PanelState state = settled();
  state.devices = {{7, "Наушники", 2}, {9, "", 2}};
  EXPECT_EQ(MenuPanelViewModel::microphoneLine(state).text, "Микрофон: —");
  state.selectedID = 7;
  EXPECT_EQ(MenuPanelViewModel::microphoneLine(state).text, "Микрофон: Наушники");
  EXPECT_FALSE(MenuPanelViewModel::microphoneLine(state).showsSourcePicker);
  state.selectedID = 9;
  EXPECT_EQ(MenuPanelViewModel::microphoneLine(state).text, "Микрофон: —");
  state.selectedID = 8;
  EXPECT_EQ(MenuPanelViewModel::microphoneLine(state).text, "Микрофон: —");
  // The id 8 selected above still matches no device, but with the own microphone in use the line
  // takes the source name instead and drops the "Микрофон:" prefix.
  state.usesOwnMic = true;
  state.sourceName = "Встроенный микрофон";
  const auto line = MenuPanelViewModel::microphoneLine(state);
  EXPECT_TRUE(line.showsSourcePicker);
  EXPECT_EQ(line.text, "Встроенный микрофон");
}

// The tick goes by id: sourceID 4 marks "USB". Without a source id the entries stay listed but
// unticked, and without microphones the menu is empty.
TEST(MenuPanelViewModel, SourceMenuChecksTheMicrophoneInUse) {
  PanelState state = settled();
  EXPECT_TRUE(MenuPanelViewModel::sourceMenu(state).empty());
  state.realMics = {{3, "Встроенный", 0}, {4, "USB", 0}};
  state.sourceID = 4;
  EXPECT_EQ(MenuPanelViewModel::sourceMenu(state),
            (std::vector<SourceMenuEntry>{{"Встроенный", false}, {"USB", true}}));
  state.sourceID.reset();
  EXPECT_EQ(MenuPanelViewModel::sourceMenu(state),
            (std::vector<SourceMenuEntry>{{"Встроенный", false}, {"USB", false}}));
}

// Positions wrap by seven: 10 leaves 3, the fourth colour. For -1 the C++ remainder is -1, not 6,
// so a plain % would not give a usable index; the last check holds the palette to wrapping
// backwards.
TEST(ProfilePalette, SevenColoursRepeatByPosition) {
  EXPECT_EQ(ProfilePalette::color(0), (Rgb{0.96, 0.55, 0.36}));
  EXPECT_EQ(ProfilePalette::color(6), (Rgb{0.36, 0.84, 0.88}));
  EXPECT_EQ(ProfilePalette::color(7), ProfilePalette::color(0));
  EXPECT_EQ(ProfilePalette::color(10), (Rgb{0.78, 0.56, 1.00}));
  EXPECT_EQ(ProfilePalette::color(-1), ProfilePalette::color(6));
}

// The actions on a model with in-memory services and a virtual main queue.
class MenuPanelActionsTest : public ::testing::Test, protected ModelRig {
 protected:
  std::unique_ptr<AppModel> model_;
  int settingsOpened_ = 0;
  int keyAccessAsked_ = 0;
  int shortcutAsked_ = 0;
  int introAsked_ = 0;

  void SetUp() override {
    model_ = makeRigModel();
  }
  // The model is stopped before it is destroyed. Panels are locals of the test bodies, so they are
  // already gone when this runs.
  void TearDown() override {
    model_->stop();
    model_.reset();
  }

  MenuPanelViewModel panel() {
    return MenuPanelViewModel(*model_, poster_,
                              {[this] { ++settingsOpened_; }, [this] { ++keyAccessAsked_; },
                               [this] { ++shortcutAsked_; }, [this] { ++introAsked_; }});
  }
};

TEST_F(MenuPanelActionsTest, SwitchStartsAndStopsReception) {
  auto vm = panel();
  int changes = 0;
  // The observer is attached before reception starts, so the start itself must reach it. The check
  // below asks only for at least one call, not for an exact number.
  vm.observe([&] { ++changes; });
  ASSERT_FALSE(model_->receiver().isRunning.get());
  // The return value is the state reached, not a success flag: switching off answers false and is
  // no failure.
  EXPECT_TRUE(vm.setRunning(true));
  EXPECT_TRUE(model_->receiver().isRunning.get());
  EXPECT_EQ(MenuPanelViewModel::statusText(vm.state()), "Ждёт часы");
  EXPECT_GT(changes, 0);
  EXPECT_FALSE(vm.setRunning(false));
  EXPECT_FALSE(model_->receiver().isRunning.get());
  EXPECT_EQ(MenuPanelViewModel::statusText(vm.state()), "Приём выключен");
}

TEST_F(MenuPanelActionsTest, PickerSelectsTheProfileAndNoticeButtonsReachTheirTargets) {
  auto& store = model_->keys().profileStore();
  store.setProfiles({panelProfile("A", "D"), panelProfile("B", std::nullopt)});
  auto vm = panel();
  vm.selectProfile(1);
  EXPECT_EQ(store.selectedID(), store.profiles()[1].id);
  EXPECT_EQ(vm.state().selectedProfile->name, "B");
  vm.selectProfile(5);  // out of range: nothing changes
  EXPECT_EQ(store.selectedID(), store.profiles()[1].id);

  vm.perform(NoticeAction::openSettings);
  EXPECT_EQ(settingsOpened_, 1);
  vm.perform(NoticeAction::setShortcut);
  EXPECT_EQ(shortcutAsked_, 1);
  EXPECT_EQ(settingsOpened_, 1);
  vm.perform(NoticeAction::continueIntro);
  EXPECT_EQ(introAsked_, 1);

  // Asking for key access looks again without a prompt of its own.
  poster_.trusted = false;
  vm.refreshTrust();
  EXPECT_FALSE(model_->keys().isTrusted.get());
  poster_.trusted = true;
  const int prompts = poster_.prompts;
  vm.perform(NoticeAction::grantKeyAccess);
  EXPECT_EQ(keyAccessAsked_, 1);
  EXPECT_TRUE(model_->keys().isTrusted.get());
  EXPECT_EQ(poster_.prompts, prompts);

  model_->mic().setKeepsDefaultMic(false);
  model_->mic().keeperNotice.set("Микрофон по умолчанию сменили.");
  vm.perform(NoticeAction::keepDefaultMic);
  EXPECT_TRUE(model_->mic().keepsDefaultMic.get());
  EXPECT_FALSE(model_->mic().keeperNotice.get());
}

}  // namespace
}  // namespace quorell
