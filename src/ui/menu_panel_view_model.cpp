#include "ui/menu_panel_view_model.hpp"

#include <memory>

#include "ui/key_access_texts.hpp"

namespace quorell {
namespace {

// U+2011, the non-breaking hyphen, so "Wi-Fi" never wraps.
constexpr const char* kWiFi = "Wi\u2011Fi";

// The chips appear in this order, and linkChips() walks only this array: a link kind left out of
// it gets no chip.
constexpr LinkKind kChipOrder[] = {LinkKind::tcp, LinkKind::http, LinkKind::ble, LinkKind::phone};

}  // namespace

// Reception is tested before the link, so a link value still present while reception is off does
// not turn the dot green. statusText() tests in the same order, which keeps colour and text in
// step.
StatusColor MenuPanelViewModel::statusColor(const PanelState& state) {
  if (!state.isRunning) return StatusColor::secondary;
  return state.link ? StatusColor::green : StatusColor::orange;
}

std::string MenuPanelViewModel::medium(LinkKind kind) {
  switch (kind) {
    case LinkKind::tcp: return kWiFi;
    case LinkKind::http: return std::string(kWiFi) + " HTTP";
    case LinkKind::ble: return "Bluetooth";
    case LinkKind::phone: return "iPhone";
  }
  // Reached only by a value outside the four enumerators.
  return kWiFi;
}

std::string MenuPanelViewModel::statusText(const PanelState& state) {
  if (!state.isRunning) return "Приём выключен";
  if (!state.link) return "Ждёт часы";
  return "На связи через " + medium(*state.link);
}

std::string MenuPanelViewModel::switchTooltip(const PanelState& state) {
  return state.isRunning ? "Выключить приём звука" : "Включить приём звука";
}

std::optional<Notice> MenuPanelViewModel::currentNotice(const PanelState& state) {
  if (state.problem) return Notice{*state.problem, std::nullopt, std::nullopt};
  // Put off (Escape, the window closed): the introduction still covers whatever is missing.
  if (!state.introDone) {
    return Notice{kIntroUnfinished, kContinueIntro, NoticeAction::continueIntro};
  }
  if (state.pairedDevices == 0) {
    return Notice{"Часы не подключены. Откройте Quorell на часах или iPhone — на компьютере "
                  "появится код.",
                  std::nullopt, std::nullopt};
  }
  if (!state.selectedProfile || !state.selectedProfile->shortcut) {
    const std::string name = state.selectedProfile ? state.selectedProfile->name : "";
    return Notice{"Для «" + name + "» не задано сочетание, которым включается микрофон.",
                  "Задать…", NoticeAction::setShortcut};
  }
  if (!state.isTrusted) {
    return Notice{keyAccessTexts(InputRoute::none, state.grantRoute).notice, "Разрешить…",
                  NoticeAction::grantKeyAccess};
  }
  if (state.keeperNotice) return Notice{*state.keeperNotice, "Включить", NoticeAction::keepDefaultMic};
  if (state.windowsNotice) return Notice{*state.windowsNotice, std::nullopt, std::nullopt};
  return std::nullopt;
}

DictationRowView MenuPanelViewModel::dictationRow(const PanelState& state) {
  DictationRowView row;
  row.symbol = state.isDictating ? "waveform" : "mic.fill";
  // The tint goes by selectedIndex, while the selected name below is found by profile id.
  row.tint = ProfilePalette::color(state.selectedIndex);
  for (size_t i = 0; i < state.profiles.size(); ++i) {
    row.profileNames.push_back(state.profiles[i].name);
    // `selected` stays empty when no profile is selected or its id is not in the list.
    if (state.selectedProfile && state.profiles[i].id == state.selectedProfile->id) row.selected = i;
  }
  const bool hasShortcut = state.selectedProfile && state.selectedProfile->shortcut;
  // The cap lights up with dictation even when it reads "нет" for a missing shortcut.
  row.key = {hasShortcut ? state.selectedProfile->shortcut->label : "нет", state.isDictating};
  return row;
}

std::vector<RemoteRowView> MenuPanelViewModel::remoteRows(const PanelState& state) {
  const auto last = state.lastCommand;
  // Up and down are both turns of the crown, so either one flashes the same row. At most one row
  // flashes, since there is a single last command.
  const bool crown = last == RemoteCommand::up || last == RemoteCommand::down;
  return {
      {"arrow.up", "Отправить", "↩", std::nullopt, last == RemoteCommand::send},
      {"xmark", "Отменить", "esc", std::nullopt, last == RemoteCommand::cancel},
      {"digitalcrown.horizontal.arrow.clockwise", "Колёсико", std::nullopt, "прокрутка", crown},
  };
}

std::vector<LinkChipView> MenuPanelViewModel::linkChips(const PanelState& state) {
  std::vector<LinkChipView> chips;
  for (LinkKind kind : kChipOrder) {
    LinkChipView chip;
    chip.kind = kind;
    // An empty link equals no kind, so without a link every chip is inactive.
    chip.active = state.link == kind;
    chip.accessibleValue = chip.active ? "используется" : "";
    switch (kind) {
      case LinkKind::tcp:
        chip.label = kWiFi;
        chip.tooltip = kWiFi;
        break;
      case LinkKind::http:
        chip.label = "HTTP";
        chip.tooltip = std::string(kWiFi) + " HTTP";
        break;
      case LinkKind::ble:
        chip.label = "Bluetooth";
        // The Bluetooth state is part of the tooltip whether or not this link is the one in use.
        chip.tooltip = "Bluetooth: " + state.bluetoothState;
        break;
      case LinkKind::phone:
        chip.label = "iPhone";
        chip.tooltip = "Через iPhone";
        break;
    }
    chips.push_back(std::move(chip));
  }
  return chips;
}

MicrophoneLineView MenuPanelViewModel::microphoneLine(const PanelState& state) {
  if (state.usesOwnMic) return {true, state.sourceName};
  std::string name;
  for (const auto& device : state.devices) {
    // With nothing selected, or a selected id that is not among the devices, the name stays empty
    // and the line reads "Микрофон: —".
    if (state.selectedID && device.id == *state.selectedID) name = device.name;
  }
  return {false, "Микрофон: " + (name.empty() ? std::string("—") : name)};
}

std::vector<SourceMenuEntry> MenuPanelViewModel::sourceMenu(const PanelState& state) {
  std::vector<SourceMenuEntry> entries;
  // Entries keep the order of realMics, because chooseSource() takes a position in that same list.
  for (const auto& mic : state.realMics) entries.push_back({mic.name, state.sourceID == mic.id});
  return entries;
}

// The model and the poster are held by reference, so both must outlive this object.
MenuPanelViewModel::MenuPanelViewModel(AppModel& model, KeyEventPoster& poster, Actions actions)
    : model_(model), poster_(poster), actions_(std::move(actions)) {}

bool MenuPanelViewModel::setRunning(bool on) {
  // Asking for the state reception is already in calls neither start() nor stop().
  if (on != model_.receiver().isRunning.get()) {
    if (on) {
      model_.start();
    } else {
      model_.stop();
    }
  }
  return model_.receiver().isRunning.get();
}

void MenuPanelViewModel::selectProfile(size_t index) {
  auto& store = model_.keys().profileStore();
  // An index past the end is ignored, as in chooseSource(), so a click from an outdated list
  // cannot read out of bounds.
  if (index >= store.profiles().size()) return;
  store.setSelectedID(store.profiles()[index].id);
}

void MenuPanelViewModel::chooseSource(size_t index) {
  const auto mics = model_.mic().realMics.get();
  if (index >= mics.size()) return;
  model_.mic().chooseSourceMic(mics[index]);
}

void MenuPanelViewModel::perform(NoticeAction action) {
  switch (action) {
    case NoticeAction::openSettings:
      if (actions_.openSettings) actions_.openSettings();
      break;
    case NoticeAction::setShortcut:
      if (actions_.setShortcut) actions_.setShortcut();
      break;
    case NoticeAction::continueIntro:
      if (actions_.continueIntro) actions_.continueIntro();
      break;
    case NoticeAction::grantKeyAccess:
      if (actions_.grantKeyAccess) actions_.grantKeyAccess();
      refreshTrust();
      break;
    case NoticeAction::keepDefaultMic:
      model_.mic().setKeepsDefaultMic(true);
      break;
  }
}

PanelState MenuPanelViewModel::state() const {
  PanelState state = PanelState::read(model_);
  // PanelState::read() is given only the model, so the values that come from the poster are filled
  // in afterwards.
  state.grantRoute = poster_.grantRoute();
  state.inputRoute = poster_.route();
  if (readWindowsNotice_) state.windowsNotice = readWindowsNotice_();
  return state;
}

void MenuPanelViewModel::setWindowsNotice(std::function<std::optional<std::string>()> read) {
  readWindowsNotice_ = std::move(read);
}

void MenuPanelViewModel::refreshTrust() { model_.keys().isTrusted.set(poster_.isTrusted(false)); }

void MenuPanelViewModel::observe(std::function<void()> changed) {
  auto call = [changed](const auto&) { changed(); };
  model_.receiver().isRunning.observe(call);
  model_.receiver().link.observe(call);
  model_.receiver().levels.observe(call);
  model_.receiver().bluetoothState.observe(call);
  model_.problems().shown.observe(call);
  model_.settings().introDone.observe(call);
  model_.receiver().pairedDevices.observe(call);
  model_.mic().usesOwnMic.observe(call);
  model_.mic().keeperNotice.observe(call);
  model_.mic().devices.observe(call);
  model_.mic().selectedID.observe(call);
  model_.mic().sourceName.observe(call);
  model_.mic().realMics.observe(call);
  model_.mic().sourceID.observe(call);
  KeyPresser& keys = model_.keys();
  keys.isTrusted.observe(call);
  keys.isDictating.observe(call);
  keys.lastCommand.observe(call);
  keys.profileStore().observeProfiles(call);
  keys.profileStore().observeSelectedID(call);
}

}  // namespace quorell
