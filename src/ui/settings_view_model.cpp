#include "ui/settings_view_model.hpp"

#include <algorithm>

#include "platform/base/text_case.hpp"
#include "ui/key_access_texts.hpp"
#include "ui/shortcut_recorder_model.hpp"

namespace quorell {

SettingsState SettingsState::read(AppModel& model) {
  SettingsState state;
  state.usesOwnMic = model.mic().usesOwnMic.get();
  state.keepsDefaultMic = model.mic().keepsDefaultMic.get();
  state.keeperNotice = model.mic().keeperNotice.get();
  state.realMics = model.mic().realMics.get();
  state.sourceID = model.mic().sourceID.get();
  state.isInstallingMic = model.mic().isInstallingMic.get();
  state.installError = model.mic().installError.get();
  // micNeedsUpdate() is asked only while the own microphone is in use; otherwise the answer is
  // false without the call.
  state.needsUpdate = state.usesOwnMic && model.mic().micNeedsUpdate();
  state.devices = model.mic().devices.get();
  state.selectedID = model.mic().selectedID.get();
  state.opensAtLogin = model.settings().opensAtLogin.get();
  state.pairedDevices = model.receiver().pairedDevices.get();
  state.claudeHooksInstalled = model.settings().claudeHooksInstalled.get();
  KeyPresser& keys = model.keys();
  state.isTrusted = keys.isTrusted.get();
  state.profiles = keys.profileStore().profiles();
  // With nothing selected the id stays empty, and profileRow() then marks no row as active.
  if (auto selected = keys.profileStore().selectedProfile()) state.selectedProfileID = selected->id;
  return state;
}

const SettingsPaneInfo& SettingsViewModel::info(SettingsPane pane) {
  // Looks up by the enum's number, so kPanes must list the panes in the order of the enum.
  return kPanes[static_cast<size_t>(pane)];
}

// Missing or unknown text falls back to the microphone pane, so an outdated stored value still
// opens a page.
SettingsPane SettingsViewModel::paneFromRaw(const std::optional<std::string>& raw) {
  if (raw) {
    for (const auto& entry : kPanes) {
      if (*raw == entry.rawValue) return entry.pane;
    }
  }
  return SettingsPane::microphone;
}

SettingsPane SettingsViewModel::setupPane(bool hasOutput) {
  return hasOutput ? SettingsPane::buttons : SettingsPane::microphone;
}

// Fills one of two groups of fields, depending on whether the own microphone is in use. The other
// group keeps its defaults, so widgets have to look at `installed` first.
MicrophonePaneView SettingsViewModel::microphonePane(const SettingsState& state) {
  MicrophonePaneView view;
  view.installed = state.usesOwnMic;
  view.installError = state.installError;
  view.opensAtLogin = state.opensAtLogin;
  if (state.usesOwnMic) {
    view.keepsDefaultMic = state.keepsDefaultMic;
    view.keeperCaption = state.keepsDefaultMic ? kKeeperOnCaption : kKeeperOffCaption;
    view.keeperNotice = state.keeperNotice;
    for (const auto& mic : state.realMics) {
      // An empty sourceID equals no id, so in that case no microphone is marked.
      view.sourceMics.push_back({mic.name, state.sourceID == mic.id});
    }
    view.showsUpdate = state.needsUpdate;
    // Updating and removing both wait until a running installation is over.
    view.updateEnabled = !state.isInstallingMic;
    view.removeEnabled = !state.isInstallingMic;
  } else {
    view.installTitle = state.isInstallingMic ? kInstalling : kInstall;
    view.installEnabled = !state.isInstallingMic;
    view.showsProgress = state.isInstallingMic;
    // The "no output" entry takes row 0 and pushes each device down by one; chooseOutput() has to
    // undo exactly this shift.
    view.outputDevices.push_back({kNoOutput, !state.selectedID});
    for (const auto& device : state.devices) {
      view.outputDevices.push_back({device.name, state.selectedID == device.id});
    }
  }
  return view;
}

std::string SettingsViewModel::buttonsFooter(const std::vector<DictationProfile>& profiles) {
  auto builtIn = std::find_if(profiles.begin(), profiles.end(),
                              [](const DictationProfile& p) { return p.isBuiltIn(); });
  // The footer uses the built-in profile's name from the list, and the default name only if the
  // list has no such profile.
  const std::string name =
      builtIn == profiles.end() ? DictationProfiles::kBuiltInName : builtIn->name;
  return "Запишите сочетание, которым в приложении включается микрофон. Профиль выбирается по "
         "приложению, которое впереди. В остальных работает «" +
         name + "»: часы передают голос, а микрофон вы включаете сами.";
}

ProfileRowView SettingsViewModel::profileRow(const SettingsState& state, size_t index,
                                             bool isRecording) {
  // at() throws std::out_of_range for an index past the end, so callers must stay within the list.
  const DictationProfile& profile = state.profiles.at(index);
  ProfileRowView row;
  row.id = profile.id;
  row.name = profile.name;
  row.builtIn = profile.isBuiltIn();
  // The colour belongs to the position, not to the profile: after row 1 is deleted, the former row
  // 2 moves up and takes colour 1.
  row.color = ProfilePalette::color(static_cast<int64_t>(index));
  row.isActive = state.selectedProfileID == profile.id;
  row.selectSymbol = row.isActive ? "largecircle.fill.circle" : "circle.fill";
  row.selectOpacity = row.isActive ? 1.0 : 0.5;
  row.selectAccessibleName = row.isActive ? kActiveAccessible : kSelectHelp;
  row.app = AppChoice{profile.appEntryID, profile.appName};
  row.shortcut = profile.shortcut;
  row.capEmptyText = row.builtIn ? kNoKeys : kRecord;
  // Only the cap changes while recording; row.shortcut keeps the saved value, so the old label
  // returns if nothing new is recorded.
  if (isRecording) {
    row.cap = {ShortcutRecorderModel::kPressPrompt, true};
  } else {
    row.cap = {profile.shortcut ? profile.shortcut->label : row.capEmptyText, false};
  }
  row.capHelp = row.builtIn ? kBuiltInCapHelp : kCapHelp;
  row.modeVisible = profile.shortcut.has_value();
  row.mode = profile.mode;
  // The button at the row's end has two meanings. On the built-in profile it clears the shortcut
  // and is hidden when there is none; on a custom profile it deletes the profile.
  if (row.builtIn) {
    row.endSymbol = "xmark.circle.fill";
    row.endHelp = kClearHelp;
    row.endAccessibleName = kClearAccessible;
    row.endVisible = row.endEnabled = profile.shortcut.has_value();
  } else {
    row.endSymbol = "minus.circle.fill";
    row.endHelp = kDeleteHelp;
    row.endAccessibleName = "Удалить профиль «" + profile.name + "»";
    row.endVisible = true;
    row.endEnabled = !profile.isBuiltIn();
  }
  return row;
}

ButtonsPaneView SettingsViewModel::buttonsPane(const SettingsState& state,
                                               const std::optional<Uuid>& recordingID) {
  ButtonsPaneView view;
  view.trusted = state.isTrusted;
  for (size_t i = 0; i < state.profiles.size(); ++i) {
    // An empty recordingID equals no profile id, so then no row is drawn as recording.
    view.rows.push_back(profileRow(state, i, recordingID == state.profiles[i].id));
  }
  view.footer = buttonsFooter(state.profiles);
  return view;
}

bool SettingsViewModel::isPhone(const std::string& name) {
  // Upper-casing makes the match independent of case: "My iPhone" becomes a text containing
  // "IPHONE". The name is the only evidence used, and any other name gets the watch symbol in
  // deviceRows().
  return upperCased(name).find("IPHONE") != std::string::npos;
}

// Returns the first command, in list order, whose program `installed` reports; the arguments are
// not checked. The order is therefore the preference, and nullopt means none was found.
// `installed` must not be empty, as calling an empty function throws.
std::optional<std::vector<std::string>> SettingsViewModel::soundSettingsCommand(
    const std::function<bool(const std::string& program)>& installed) {
  static const std::vector<std::vector<std::string>> kCommands{
      {"pavucontrol"},
      {"gnome-control-center", "sound"},
      {"systemsettings", "kcm_pulseaudio"},
      {"systemsettings5", "kcm_pulseaudio"},
      {"xfce4-pulseaudio-plugin-settings"},
      {"mate-volume-control"},
      {"cinnamon-settings", "sound"},
      {"pavucontrol-qt"},
  };
  for (const auto& command : kCommands) {
    if (installed(command.front())) return command;
  }
  return std::nullopt;
}

std::vector<DeviceRowView> SettingsViewModel::deviceRows(const SettingsState& state) {
  std::vector<DeviceRowView> rows;
  for (const auto& peer : state.pairedDevices) {
    rows.push_back({peer.id, peer.name, isPhone(peer.name) ? "iphone" : "applewatch"});
  }
  return rows;
}

SettingsViewModel::SettingsViewModel(AppModel& model, UserDefaults& defaults,
                                     KeyEventPoster& poster, Actions actions)
    : model_(model), defaults_(defaults), poster_(poster), actions_(std::move(actions)) {}

// The choice lives in the user defaults, not in a member, so it is read afresh on each call.
SettingsPane SettingsViewModel::pane() const { return paneFromRaw(defaults_.text(kPaneKey)); }

void SettingsViewModel::setPane(SettingsPane pane) {
  // Stored as text and not as the enum's number, so saved choices keep their meaning if the enum
  // is reordered.
  defaults_.setText(kPaneKey, info(pane).rawValue);
}

void SettingsViewModel::chooseSourceMic(size_t index) {
  const auto mics = model_.mic().realMics.get();
  // The list may have shrunk since the rows were drawn, so an index past its end is ignored.
  if (index < mics.size()) model_.mic().chooseSourceMic(mics[index]);
}

void SettingsViewModel::chooseOutput(size_t index) {
  if (index == 0) {
    model_.mic().selectedID.set(std::nullopt);
    return;
  }
  const auto devices = model_.mic().devices.get();
  // Undoes the extra first row: with devices A and B, index 2 becomes devices[1], which is B.
  // Index 0 has returned above, so the subtraction cannot wrap around.
  if (index - 1 < devices.size()) model_.mic().selectedID.set(devices[index - 1].id);
}

// Writes the answer into the model, so those observing isTrusted learn of it, not just this
// window.
void SettingsViewModel::refreshTrust() { model_.keys().isTrusted.set(poster_.isTrusted(false)); }

std::string SettingsViewModel::trustLabel() const {
  return keyAccessTexts(poster_.route(), poster_.grantRoute()).label;
}

void SettingsViewModel::grantKeyAccess() {
  if (actions_.grantKeyAccess) actions_.grantKeyAccess();
  // Looks at trust as soon as the action returns. If the action only starts a prompt, a later
  // refreshTrust() is needed to see the result.
  refreshTrust();
}

void SettingsViewModel::selectProfile(const Uuid& id) {
  model_.keys().profileStore().setSelectedID(id);
}

void SettingsViewModel::addProfile() { model_.keys().profileStore().addProfile(); }

void SettingsViewModel::deleteProfile(const Uuid& id) {
  model_.keys().profileStore().deleteProfile(id);
}

// Edits a copy of the list and hands it back whole, so a change goes through the store's
// setProfiles(). An unknown id, such as that of a profile deleted meanwhile, ends without calling
// `edit`. `edit` runs before this returns, which is why the setters below can capture their
// arguments by reference.
void SettingsViewModel::editProfile(const Uuid& id,
                                    const std::function<void(DictationProfile&)>& edit) {
  DictationProfiles& store = model_.keys().profileStore();
  auto list = store.profiles();
  auto found = std::find_if(list.begin(), list.end(),
                            [&](const DictationProfile& p) { return p.id == id; });
  if (found == list.end()) return;
  edit(*found);
  store.setProfiles(std::move(list));
}

void SettingsViewModel::setShortcut(const Uuid& id, const std::optional<Shortcut>& shortcut) {
  editProfile(id, [&](DictationProfile& p) { p.shortcut = shortcut; });
}

void SettingsViewModel::setMode(const Uuid& id, DictationMode mode) {
  editProfile(id, [&](DictationProfile& p) { p.mode = mode; });
}

void SettingsViewModel::setApp(const Uuid& id, const AppChoice& choice) {
  editProfile(id, [&](DictationProfile& p) {
    p.appEntryID = choice.entryID;
    p.appName = choice.appName;
    // The application's name replaces the profile's name, including one given through setName().
    // Clearing the application leaves the name as it was.
    if (choice.appName) p.name = *choice.appName;
  });
}

void SettingsViewModel::setName(const Uuid& id, const std::string& name) {
  editProfile(id, [&](DictationProfile& p) { p.name = name; });
}

void SettingsViewModel::forget(const Uuid& deviceID) { model_.receiver().pairing().forget(deviceID); }

void SettingsViewModel::observe(std::function<void()> changed) {
  // A generic lambda, because the observed values differ in type; the value is ignored and the
  // caller reads a new state. It captures `changed` and not this object, so whatever `changed`
  // refers to must stay valid while the model can still call it. `changed` must not be empty.
  auto call = [changed](const auto&) { changed(); };
  // A new field in SettingsState::read() needs its observer in this list too, or the window keeps
  // showing the old value until something else changes.
  model_.mic().usesOwnMic.observe(call);
  model_.mic().keepsDefaultMic.observe(call);
  model_.mic().keeperNotice.observe(call);
  model_.mic().realMics.observe(call);
  model_.mic().sourceID.observe(call);
  model_.mic().isInstallingMic.observe(call);
  model_.mic().installError.observe(call);
  model_.mic().devices.observe(call);
  model_.mic().selectedID.observe(call);
  model_.settings().opensAtLogin.observe(call);
  model_.receiver().pairedDevices.observe(call);
  model_.settings().claudeHooksInstalled.observe(call);
  KeyPresser& keys = model_.keys();
  keys.isTrusted.observe(call);
  keys.profileStore().observeProfiles(call);
  keys.profileStore().observeSelectedID(call);
}

}  // namespace quorell
