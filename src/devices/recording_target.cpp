// Tying a sound-server client to a desktop-entry ID: the launcher's unit first, then the
// sandbox's app ID, then the programs and names the desktop entry gives.
#include "devices/recording_target.hpp"

#include <algorithm>

#include "platform/base/text_case.hpp"

namespace quorell {
namespace {

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string_view programFileName(std::string_view program) {
  const size_t slash = program.rfind('/');
  return slash == std::string_view::npos ? program : program.substr(slash + 1);
}

bool contains(const std::vector<std::string>& list, std::string_view value) {
  return !value.empty() && std::find(list.begin(), list.end(), value) != list.end();
}

// Programs that run other people's code: every Electron app's binary may be "electron", so
// their names say nothing about which application runs.
bool isSharedRuntime(std::string_view file) {
  for (const std::string_view runtime :
       {"sh", "bash", "dash", "zsh", "python", "python3", "perl", "ruby", "node", "java", "gjs",
        "mono", "wine", "electron"}) {
    if (file == runtime) return true;
  }
  // Versioned ones: electron25, python3.11.
  for (const std::string_view runtime : {"electron", "python"}) {
    // A digit must follow directly: "python3.11" counts as a runtime, while "electron-mail" fails
    // the test and keeps its name as evidence.
    if (file.starts_with(runtime) && file.size() > runtime.size() &&
        file[runtime.size()] >= '0' && file[runtime.size()] <= '9') {
      return true;
    }
  }
  return false;
}

// What a desktop entry says its running program is called.
struct EntryNames {
  std::vector<std::string> binaries;    // file names, compared exactly
  std::vector<std::string> names;       // compared ignoring case
  std::vector<std::string> flatpakIDs;  // "flatpak run <ID>"
  std::vector<std::string> snapNames;   // "snap run <name>", /snap/bin/<name>
};

// "firefox" or "firefox.private" from snap: the snap's name and the program's.
void addSnap(EntryNames& out, std::string_view app) {
  // Without a dot, npos makes substr take the whole text, so "firefox" is both snap and program;
  // "firefox.private" gives snap "firefox" and program "private".
  const size_t dot = app.find('.');
  out.snapNames.emplace_back(app.substr(0, dot));
  out.binaries.emplace_back(dot == std::string_view::npos ? app : app.substr(dot + 1));
}

// Looks past wrappers for the program that really runs. "flatpak run" and "snap run" return
// without recording the wrapper's own name, which every application started that way would share.
void addExec(EntryNames& out, const std::vector<std::string>& arguments) {
  size_t at = 0;
  // "env VAR=x program" starts program.
  if (at < arguments.size() && programFileName(arguments[at]) == "env") {
    ++at;
    while (at < arguments.size() && arguments[at].find('=') != std::string::npos) ++at;
  }
  if (at >= arguments.size()) return;
  const std::string& program = arguments[at];
  const std::string_view file = programFileName(program);
  const bool runs = at + 1 < arguments.size() && arguments[at + 1] == "run";
  if ((file == "flatpak" || file == "snap") && runs) {
    // The first argument that isn't an option is the application; stopping there keeps the
    // program's own arguments out. For "flatpak run --command=telegram org.telegram.desktop file",
    // the binary is "telegram", the ID is "org.telegram.desktop", and "file" is not looked at.
    for (size_t i = at + 2; i < arguments.size(); ++i) {
      const std::string& argument = arguments[i];
      if (argument.starts_with("--command=")) {
        const std::string_view command =
            std::string_view(argument).substr(std::string_view("--command=").size());
        out.binaries.emplace_back(programFileName(command));
      }
      if (argument.starts_with("-")) continue;
      if (file == "flatpak") {
        out.flatpakIDs.push_back(argument);
      } else {
        addSnap(out, argument);
      }
      break;
    }
    return;
  }
  if (program.starts_with("/snap/bin/")) {
    addSnap(out, file);
    return;
  }
  if (!file.empty()) out.binaries.emplace_back(file);
}

// Gathers everything a client may be called. The names start with the entry ID, so without a
// desktop entry that is the sole evidence.
EntryNames namesOf(std::string_view entryID, const std::optional<ApplicationEntryFacts>& entry) {
  EntryNames out;
  out.names.emplace_back(entryID);
  if (!entry) return out;
  addExec(out, entry->execArguments);
  if (entry->tryExec && !entry->tryExec->empty()) {
    out.binaries.emplace_back(programFileName(*entry->tryExec));
  }
  for (const auto& id : out.flatpakIDs) out.names.push_back(id);
  if (entry->startupWMClass) out.names.push_back(*entry->startupWMClass);
  out.names.push_back(entry->name);
  // Runtimes must go before the binaries are copied into the names; otherwise an entry starting
  // "electron" would claim any client calling itself that. The TryExec program is already in the
  // list, so it is filtered too.
  std::erase_if(out.binaries,
                [](const std::string& binary) { return binary.empty() || isSharedRuntime(binary); });
  for (const auto& binary : out.binaries) out.names.push_back(binary);
  std::erase(out.names, std::string());
  return out;
}

bool namedAs(const std::vector<std::string>& names, std::string_view clientName) {
  if (clientName.empty()) return false;
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& name) { return equalIgnoringCase(name, clientName); });
}

}  // namespace

// Example: "firefox\x2desr" becomes "firefox-esr", as 2 * 16 + 13 is 45, the code of a dash. An
// incomplete or non-hex escape is copied through unchanged.
std::string unescapeUnitName(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x') {
      const int high = hexDigitValue(name[i + 2]);
      const int low = hexDigitValue(name[i + 3]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 3;
        continue;
      }
    }
    out += name[i];
  }
  return out;
}

std::optional<LaunchedUnit> applicationUnit(std::string_view unitName) {
  if (unitName.starts_with("snap.") && unitName.ends_with(".scope")) {
    const std::string_view rest = unitName.substr(std::string_view("snap.").size());
    const size_t dot = rest.find('.');
    // The prefix and suffix can share a dot: "snap.scope" passes both tests, but its rest,
    // "scope", has none and is refused, as is an empty snap name.
    if (dot == 0 || dot == std::string_view::npos) return std::nullopt;
    LaunchedUnit unit;
    unit.snapName = unescapeUnitName(rest.substr(0, dot));
    return unit;
  }
  if (unitName.starts_with("dbus-:") && unitName.ends_with(".service")) {
    // A D-Bus activated application: dbus-:<bus>-<ID>@<n>.service.
    std::string_view body = unitName.substr(std::string_view("dbus-:").size());
    body.remove_suffix(std::string_view(".service").size());
    const size_t dash = body.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    body = body.substr(dash + 1);
    body = body.substr(0, body.find('@'));
    if (body.empty()) return std::nullopt;
    return LaunchedUnit{{unescapeUnitName(body)}, std::nullopt};
  }
  if (!unitName.starts_with("app-")) return std::nullopt;
  std::string_view body = unitName.substr(std::string_view("app-").size());
  if (body.ends_with(".service")) {
    // app[-<launcher>]-<ID>[@<random>].service
    body.remove_suffix(std::string_view(".service").size());
    body = body.substr(0, body.find('@'));
  } else if (body.ends_with(".scope")) {
    // app[-<launcher>]-<ID>-<random>.scope
    body.remove_suffix(std::string_view(".scope").size());
    // The last dash sets off the random part, so a scope without one, such as "app-firefox.scope",
    // has no ID that can be told apart.
    const size_t dash = body.rfind('-');
    if (dash == std::string_view::npos) return std::nullopt;
    body = body.substr(0, dash);
  } else {
    return std::nullopt;
  }
  // A launcher that escapes the ID's own dashes leaves one dash before the ID; one that does
  // not leaves them ambiguous, so both readings stand.
  LaunchedUnit unit;
  if (!body.empty()) unit.applicationIDs.push_back(unescapeUnitName(body));
  // Searching the still escaped body finds only literal dashes: "gnome-firefox\x2desr" gives
  // "gnome-firefox-esr" and "firefox-esr", whereas "firefox-esr" gives itself and "esr".
  const size_t dash = body.find('-');
  if (dash != std::string_view::npos && dash + 1 < body.size()) {
    unit.applicationIDs.push_back(unescapeUnitName(body.substr(dash + 1)));
  }
  if (unit.applicationIDs.empty()) return std::nullopt;
  return unit;
}

std::optional<LaunchedUnit> launchedUnit(std::string_view cgroupText) {
  // Both paths are collected before either is tried, so the unified one comes first whatever the
  // order of the lines.
  std::optional<std::string_view> unified;
  std::optional<std::string_view> legacy;
  size_t start = 0;
  while (start < cgroupText.size()) {
    size_t end = cgroupText.find('\n', start);
    if (end == std::string_view::npos) end = cgroupText.size();
    const std::string_view line = cgroupText.substr(start, end - start);
    start = end + 1;
    // hierarchy-ID:controllers:path
    const size_t first = line.find(':');
    if (first == std::string_view::npos) continue;
    const size_t second = line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string_view path = line.substr(second + 1);
    if (line.substr(0, first) == "0" && controllers.empty()) unified = path;
    if (controllers == "name=systemd") legacy = path;
  }
  for (const auto& path : {unified, legacy}) {
    if (!path) continue;
    // The innermost unit decides: a terminal tab's own scope inside the terminal's slice is
    // not the terminal.
    std::string_view rest = *path;
    // Walks the path from its last part towards the root, passing over slices. In
    // "/app.slice/app-gnome-firefox-42.scope/tab", "tab" is skipped and the scope decides.
    while (!rest.empty()) {
      const size_t slash = rest.rfind('/');
      const std::string_view part =
          slash == std::string_view::npos ? rest : rest.substr(slash + 1);
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(0, slash);
      if (part.ends_with(".scope") || part.ends_with(".service")) {
        if (auto unit = applicationUnit(part)) return unit;
        // Leaves the walk, not the outer loop: units further out are ignored, but the legacy path
        // still gets its turn.
        break;
      }
    }
  }
  return std::nullopt;
}

// Tries the client's own names, then its portal app ID, then the unit in its cgroup. One match is
// enough, so a missing cgroup or entry removes evidence without ruling the client out.
bool isApplicationClient(std::string_view entryID, const AudioClientIdentity& client,
                         const std::optional<std::string>& cgroup,
                         const std::optional<ApplicationEntryFacts>& entry) {
  if (entryID.empty()) return false;
  const EntryNames names = namesOf(entryID, entry);
  // An exact match with the entry ID counts even for a runtime's name, which namesOf would have
  // removed from the binaries.
  const bool byOwnNames = client.processBinary == entryID ||
                          contains(names.binaries, client.processBinary) ||
                          namedAs(names.names, client.applicationID) ||
                          namedAs(names.names, client.applicationName);
  if (byOwnNames) return true;
  if (!client.portalAppID.empty() &&
      (client.portalAppID == entryID || contains(names.flatpakIDs, client.portalAppID))) {
    return true;
  }
  const auto unit = cgroup ? launchedUnit(*cgroup) : std::nullopt;
  if (!unit) return false;
  if (unit->snapName) {
    const std::string& snap = *unit->snapName;
    // The underscore keeps snap "firefox" from claiming "firefoxbeta", while "firefox_firefox"
    // matches.
    return entryID == snap || entryID.starts_with(snap + "_") || contains(names.snapNames, snap);
  }
  // Everything started from a terminal shares its unit; the terminal itself is known by name.
  if (entry && entry->terminalEmulator) return false;
  // The unit may carry the flatpak ID rather than the ID of the desktop entry that runs it, so
  // both are looked for.
  return contains(unit->applicationIDs, entryID) ||
         std::any_of(names.flatpakIDs.begin(), names.flatpakIDs.end(),
                     [&](const std::string& id) { return contains(unit->applicationIDs, id); });
}

// An empty ID is stored as none, which leaves matches() a single test for "any program". The
// identity is borrowed and must outlive this object.
RecordingTarget::RecordingTarget(std::optional<std::string> entryID,
                                 const ApplicationIdentity* identity)
    : identity_(identity) {
  if (entryID && !entryID->empty()) entryID_ = std::move(entryID);
}

bool RecordingTarget::matches(const AudioClientIdentity& client) const {
  if (!entryID_) return true;
  if (!identity_) return isApplicationClient(*entryID_, client, std::nullopt, std::nullopt);
  // A separate flag records the lookup, because an application without a desktop entry leaves
  // entry_ empty and would otherwise be looked up again for each client.
  if (!entryRead_) {
    entry_ = identity_->entryFacts(*entryID_);
    entryRead_ = true;
  }
  std::optional<std::string> cgroup;
  if (client.processID) cgroup = identity_->processCgroup(*client.processID);
  return isApplicationClient(*entryID_, client, cgroup, entry_);
}

}  // namespace quorell
