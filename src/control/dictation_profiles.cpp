// Loading, migrating, normalising, matching and saving dictation profiles.
#include "control/dictation_profiles.hpp"

#include <algorithm>
#include <array>
#include <random>
#include <utility>

#include "platform/base/text_case.hpp"
#include "platform/key_event_poster.hpp"

namespace quorell {
namespace {

// Strips spaces and tabs only, not line breaks. Text made of nothing else gives an empty string,
// and that early return guarantees that the second search finds a character.
std::string trimBlanks(std::string_view text) {
  size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(" \t");
  return std::string(text.substr(begin, end - begin + 1));
}

// normalizeProfiles compares against this as a whole value, so the label and the tap count must
// match as well as the key.
const Shortcut kFnFn{63, 0, "fn fn", 2};

struct KnownShortcut {
  const char* entryID;
  Shortcut shortcut;
};

const std::array<KnownShortcut, 5>& knownShortcuts() {
  static const std::array<KnownShortcut, 5> table{{
      {"com.anthropic.claudefordesktop", {2, ModifierFlags::kCommand, "⌘ D", std::nullopt}},
      {"com.openai.codex",
       {2, ModifierFlags::kShift | ModifierFlags::kCommand, "⇧⌘ D", std::nullopt}},
      {"com.openai.chat",
       {2, ModifierFlags::kShift | ModifierFlags::kCommand, "⇧⌘ D", std::nullopt}},
      {"com.google.antigravity", {11, ModifierFlags::kControl, "⌃ B", std::nullopt}},
      // The same editor's desktop entry on Linux.
      {"antigravity", {11, ModifierFlags::kControl, "⌃ B", std::nullopt}},
  }};
  return table;
}

// Gives the list version a starting point that is not the same on every run; each save then counts
// on from there.
uint8_t randomByte() {
  std::random_device device;
  return static_cast<uint8_t>(device() & 0xFF);
}

}  // namespace

DictationProfiles::DictationProfiles(UserDefaults& defaults, Workspace& workspace)
    : defaults_(defaults), workspace_(workspace), profilesVersion_(randomByte()) {
  // No caller can have set onProfilesChange or added an observer yet, so a save made while loading
  // notifies nobody outside.
  load();
}

// A stored list wins if it decodes and is not empty. Otherwise the older shortcut, if readable,
// becomes one profile, and normalising adds the built-in one, so the list is never empty
// afterwards. The list is set directly, without a save of its own; it reaches the defaults here
// only when restoring the selection triggers one.
void DictationProfiles::load() {
  std::optional<std::vector<DictationProfile>> stored;
  if (auto data = defaults_.data(kProfilesKey)) stored = decodeDictationProfiles(*data);
  if (stored && !stored->empty()) {
    profiles_.set(normalizeProfiles(std::move(*stored)));
  } else {
    std::vector<DictationProfile> list;
    std::optional<Shortcut> older;
    if (auto data = defaults_.data(kShortcutKey)) older = decodeShortcut(*data);
    if (older) {
      DictationProfile profile;
      profile.id = Uuid::random();
      profile.name = kMigratedName;
      profile.shortcut = std::move(older);
      profile.mode = defaults_.text(kModeKey) == "hold" ? DictationMode::hold : DictationMode::tap;
      list.push_back(std::move(profile));
    }
    profiles_.set(normalizeProfiles(std::move(list)));
  }
  // Through the ordinary assignment, so a stored selection is written back at once.
  if (auto text = defaults_.text(kSelectedKey)) {
    // The id is not checked against the list; if no profile has it, selectedProfile falls back to
    // the first.
    if (auto id = Uuid::parse(*text)) setSelectedID(*id);
  }
}

void DictationProfiles::observeProfiles(Observable<std::vector<DictationProfile>>::Observer o) {
  profiles_.observe(std::move(o));
}
void DictationProfiles::observeSelectedID(Observable<std::optional<Uuid>>::Observer o) {
  selectedID_.observe(std::move(o));
}
void DictationProfiles::observeProfilesVersion(Observable<uint8_t>::Observer o) {
  profilesVersion_.observe(std::move(o));
}

void DictationProfiles::setProfiles(std::vector<DictationProfile> profiles) {
  // An equal list ends here, which spares the write and keeps the version from moving without a
  // change.
  if (profiles == profiles_.get()) return;
  profiles_.set(std::move(profiles));
  save();
}

void DictationProfiles::setSelectedID(std::optional<Uuid> id) {
  if (id == selectedID_.get()) return;
  selectedID_.set(id);
  save();
}

void DictationProfiles::save() {
  // The version wraps within one byte: 255 is followed by 0. It also moves when only the selection
  // changed.
  profilesVersion_.set(static_cast<uint8_t>(profilesVersion_.get() + 1));
  // A list that cannot be encoded is not stored; the rest of the save still happens.
  if (auto data = encodeDictationProfiles(profiles_.get())) defaults_.setData(kProfilesKey, *data);
  if (selectedID_.get()) {
    defaults_.setText(kSelectedKey, selectedID_.get()->text());
  } else {
    defaults_.remove(kSelectedKey);
  }
  if (onProfilesChange) onProfilesChange();
}

// Falls back to the first profile when nothing is selected or the selected id is gone, so the
// result is empty only for an empty list.
std::optional<DictationProfile> DictationProfiles::selectedProfile() const {
  const auto& list = profiles_.get();
  if (list.empty()) return std::nullopt;
  if (selectedID_.get()) {
    for (const auto& profile : list) {
      if (profile.id == *selectedID_.get()) return profile;
    }
  }
  return list.front();
}

// The position of whatever selectedProfile returns, fallback included. An empty list also gives 0,
// so 0 alone does not prove that there is a profile.
int64_t DictationProfiles::selectedIndex() const {
  auto selected = selectedProfile();
  if (!selected) return 0;
  const auto& list = profiles_.get();
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].id == selected->id) return static_cast<int64_t>(i);
  }
  return 0;
}

ProfileList DictationProfiles::profileList() const {
  ProfileList list;
  list.version = profilesVersion_.get();
  list.selected = selectedIndex();
  for (const auto& profile : profiles_.get()) list.names.push_back(profile.name);
  return list;
}

void DictationProfiles::addProfile() {
  DictationProfile profile;
  profile.id = Uuid::random();
  profile.name = kNewName;
  auto list = profiles_.get();
  // Goes in before the last entry, which keeps the built-in profile at the end where
  // normalizeProfiles puts it: A, built-in becomes A, new, built-in.
  auto at = list.empty() ? list.begin() : list.end() - 1;
  list.insert(at, std::move(profile));
  setProfiles(std::move(list));
}

void DictationProfiles::deleteProfile(const Uuid& id) {
  const auto& current = profiles_.get();
  auto found = std::find_if(current.begin(), current.end(),
                            [&](const DictationProfile& p) { return p.id == id; });
  // An unknown id is ignored, and the built-in profile cannot be deleted.
  if (found == current.end() || found->isBuiltIn()) return;
  // Works on a copy because `current` is the live list, and setProfiles must still see the old
  // value to notice the change.
  auto list = current;
  std::erase_if(list, [&](const DictationProfile& p) { return p.id == id; });
  setProfiles(std::move(list));
  auto selected = selectedProfile();
  std::optional<Uuid> selectedNow = selected ? std::optional<Uuid>(selected->id) : std::nullopt;
  // These differ when the deleted profile was the selected one, since selectedProfile has then
  // fallen back to the first; the stored selection is moved to match.
  if (selectedNow != selectedID_.get()) {
    const auto& remaining = profiles_.get();
    setSelectedID(remaining.empty() ? std::nullopt : std::optional<Uuid>(remaining.front().id));
  }
}

void DictationProfiles::selectProfileAt(int64_t index) {
  const auto& list = profiles_.get();
  if (index < 0 || index >= static_cast<int64_t>(list.size())) return;
  // Copied, because setSelectedID runs onProfilesChange, and a list replaced there would leave a
  // reference dangling.
  DictationProfile profile = list[static_cast<size_t>(index)];
  setSelectedID(profile.id);
  bringToFront(profile);
}

// A stored entry id is returned as it is. Without one, the profile's name is compared with the
// running regular applications, so such a profile resolves only while its application is open.
std::optional<std::string> DictationProfiles::resolvedEntryID(
    const DictationProfile& profile) const {
  if (profile.appEntryID) return profile.appEntryID;
  std::string name = trimBlanks(profile.name);
  for (const auto& app : workspace_.runningApplications()) {
    if (!app.isRegular || !app.displayName) continue;
    if (equalIgnoringCase(*app.displayName, name)) return app.desktopEntryID;
  }
  return std::nullopt;
}

bool DictationProfiles::isFrontmost(const DictationProfile& profile) const {
  // A desktop that hides its windows: there is nothing we could bring forward, so the user's
  // own choice of window stands and no time is spent waiting for it.
  if (!workspace_.seesWindows()) return true;
  auto entryID = resolvedEntryID(profile);
  if (!entryID) return true;  // nothing to switch to
  auto front = workspace_.frontmostApplication();
  // When the front application is unknown, the profile counts as not in front.
  return front && front->desktopEntryID == entryID;
}

void DictationProfiles::bringToFront(const DictationProfile& profile) {
  // Launching on a desktop that hides its windows would start a second copy of an application
  // that is most likely open already.
  if (!workspace_.seesWindows()) return;
  auto entryID = resolvedEntryID(profile);
  if (!entryID || isFrontmost(profile)) return;
  // A running instance is activated first; launching is left for an application that is not
  // running and whose location is known.
  for (const auto& app : workspace_.runningApplications()) {
    if (app.desktopEntryID == entryID) {
      workspace_.activate(app);
      return;
    }
  }
  if (auto location = workspace_.applicationLocation(*entryID)) {
    workspace_.launchApplication(*location);
  }
}

// Leaves exactly one built-in profile, at the end. The others keep their order, and of several
// built-in ones the first survives: X (built-in), A, Y (built-in), B becomes A, B, X.
std::vector<DictationProfile> DictationProfiles::normalizeProfiles(
    std::vector<DictationProfile> list) {
  std::vector<DictationProfile> result;
  std::optional<DictationProfile> builtIn;
  for (auto& profile : list) {
    if (!profile.isBuiltIn()) {
      result.push_back(std::move(profile));
    } else if (!builtIn) {
      builtIn = std::move(profile);
    }
  }
  if (!builtIn) {
    builtIn = DictationProfile{};
    builtIn->id = Uuid::random();
    builtIn->builtIn = true;
  }
  // The former built-in profile pressed the system's own dictation keys; on this desktop it
  // stands for "microphone only".
  if (builtIn->name == kFormerBuiltInName && builtIn->shortcut == kFnFn) {
    builtIn->shortcut.reset();
  }
  builtIn->name = kBuiltInName;
  builtIn->appEntryID.reset();
  builtIn->appName.reset();
  result.push_back(std::move(*builtIn));
  return result;
}

// Tries the entry id first, then the name, and finally the built-in profile, so an application
// with no profile of its own selects the built-in one. No result means that the selection should
// stay as it is.
std::optional<Uuid> DictationProfiles::matchProfile(const std::optional<std::string>& entryID,
                                                    const std::optional<std::string>& appName,
                                                    const std::optional<std::string>& ownEntryID,
                                                    const std::vector<DictationProfile>& list) {
  if (!entryID && !appName) return std::nullopt;
  // Bringing our own window forward must not change the selection.
  if (entryID && entryID == ownEntryID) return std::nullopt;
  if (entryID) {
    for (const auto& profile : list) {
      if (!profile.isBuiltIn() && profile.appEntryID == entryID) return profile.id;
    }
  }
  if (appName) {
    for (const auto& profile : list) {
      // A profile that has an entry id was already judged by it in the first pass, so a similar
      // name cannot override that.
      if (profile.isBuiltIn() || profile.appEntryID) continue;
      if (equalIgnoringCase(trimBlanks(profile.name), *appName)) return profile.id;
    }
  }
  for (const auto& profile : list) {
    if (profile.isBuiltIn()) return profile.id;
  }
  return std::nullopt;
}

std::optional<Shortcut> DictationProfiles::knownShortcut(
    const std::optional<std::string>& entryID) {
  if (!entryID) return std::nullopt;
  for (const auto& entry : knownShortcuts()) {
    if (*entryID == entry.entryID) return entry.shortcut;
  }
  return std::nullopt;
}

}  // namespace quorell
