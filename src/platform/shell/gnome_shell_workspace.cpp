// The extension answers three questions (which application has the focus, which run, bring
// this one forward) and announces focus changes. Its answers are believed only from the
// connection that owns its name, since any session-bus client could send the same signal.
#include "platform/shell/gnome_shell_workspace.hpp"

#include <chrono>
#include <cstdlib>
#include <map>
#include <sstream>
#include <tuple>

#include <sdbus-c++/sdbus-c++.h>

#include "platform/base/atomic_file.hpp"
#include "platform/base/xdg_paths.hpp"
#include "platform/dbus/bus_pump.hpp"
#include "platform/dbus/bus_name_owner.hpp"
#include "platform/shell/window_identity.hpp"

namespace quorell {
namespace {

// The Shell answers from its main loop; a Shell busy for longer than this has frozen the
// desktop anyway, and we must not freeze with it.
constexpr auto kShellCallTimeout = std::chrono::milliseconds(1000);
// Bounds what a misbehaving peer can make us hold.
constexpr size_t kMostApplications = 1024;
// Seconds after a Shell appears at which it is asked again about the extension.
constexpr double kShellStartQuestions[] = {1, 3, 8};

std::unique_ptr<sdbus::IConnection> connectSession(const std::optional<std::string>& address) {
  return address ? sdbus::createSessionBusConnectionWithAddress(*address)
                 : sdbus::createSessionBusConnection();
}

}  // namespace

struct GnomeShellWorkspace::State {
  MainQueue& queue;
  DesktopEntries entries;
  std::unique_ptr<sdbus::IConnection> connection;
  std::unique_ptr<BusPump> pump;
  std::unique_ptr<BusNameOwner> extension;
  std::unique_ptr<sdbus::IProxy> shell;
  std::unique_ptr<sdbus::IProxy> extensions;  // the Shell's own, for its state changes
  std::unique_ptr<BusNameOwner> gnomeShell;   // a Shell that starts finds the extension anew
  std::vector<ActivationObserver> observers;
  std::vector<std::function<void()>> accessObservers;
  std::optional<RunningApplication> lastAnnounced;
  bool lost = false;
  std::shared_ptr<State*> self = std::make_shared<State*>(this);

  State(MainQueue& queue, DesktopEntries entries) : queue(queue), entries(std::move(entries)) {}

  bool reachable() const { return !lost && extension && !extension->owner().empty(); }

  RunningApplication identify(const std::string& id, const std::string& name, int32_t pid) {
    // The extension gives a name but no window class, so the class stays empty, and whatever it
    // reports counts as regular.
    return identifyWindow(entries, WindowReport{id, std::string(), name, pid, true});
  }

  void accessChanged(double afterSeconds = 0) {
    auto tell = [weak = std::weak_ptr<State*>(self)] {
      auto alive = weak.lock();
      if (!alive) return;
      auto observers = (*alive)->accessObservers;
      for (const auto& observer : observers) observer();
    };
    if (afterSeconds > 0) {
      queue.postAfter(afterSeconds, tell);
    } else {
      queue.post(tell);
    }
  }

  // A Shell takes its name before it loads its extensions, and tells nobody when it finds one
  // out of date: what it knows is asked again a few times while it starts.
  void shellOwnerChanged(const std::string& owner) {
    accessChanged();
    if (owner.empty()) return;
    for (const double seconds : kShellStartQuestions) accessChanged(seconds);
  }

  void focusChanged(const std::string& id, const std::string& name, int32_t pid) {
    const auto message = sdbus_compat::currentMessage(*shell);
    if (!message || !extension->isOwner(message->getSender())) return;
    std::optional<RunningApplication> front;
    if (!id.empty() || pid > 0) front = identify(id, name, pid);
    if (front == lastAnnounced) return;
    lastAnnounced = front;
    if (!front) return;
    // Observers run outside the bus's processing: they may well ask the Shell something.
    queue.post([weak = std::weak_ptr<State*>(self), application = *front] {
      auto alive = weak.lock();
      if (!alive) return;
      auto observers = (*alive)->observers;
      for (const auto& observer : observers) observer(application);
    });
  }
};

GnomeShellWorkspace::GnomeShellWorkspace(std::unique_ptr<State> state)
    : state_(std::move(state)) {}

GnomeShellWorkspace::~GnomeShellWorkspace() {
  state_->gnomeShell.reset();
  state_->extensions.reset();
  state_->shell.reset();
  state_->extension.reset();
  state_->pump.reset();
  state_->connection.reset();
}

std::unique_ptr<GnomeShellWorkspace> GnomeShellWorkspace::open(
    MainQueue& mainQueue, DescriptorWatcher& watcher, DesktopEntries entries,
    std::optional<std::string> busAddress) {
  auto state = std::make_unique<State>(mainQueue, std::move(entries));
  try {
    state->connection = connectSession(busAddress);
    State* raw = state.get();
    state->pump = std::make_unique<BusPump>(*state->connection, watcher, mainQueue,
                                            [raw] { raw->lost = true; });
    state->shell = sdbus_compat::createProxy(*state->connection, kBusName, kObjectPath);
    state->shell->uponSignal("FocusChanged")
        .onInterface(kInterface)
        .call([raw](const std::string& id, const std::string& name, int32_t pid) {
          raw->focusChanged(id, name, pid);
        });
    sdbus_compat::finishRegistration(*state->shell);
    state->extension =
        std::make_unique<BusNameOwner>(*state->connection, kBusName, [raw](const std::string&) {
          // A Shell restarted or an extension enabled again starts from nothing known.
          raw->lastAnnounced.reset();
          raw->accessChanged();
        });
    state->extensions =
        sdbus_compat::createProxy(*state->connection, "org.gnome.Shell", "/org/gnome/Shell");
    state->extensions->uponSignal("ExtensionStateChanged")
        .onInterface("org.gnome.Shell.Extensions")
        .call([raw](const std::string& uuid, const std::map<std::string, sdbus::Variant>&) {
          if (uuid == kExtensionUUID) raw->accessChanged();
        });
    sdbus_compat::finishRegistration(*state->extensions);
    state->gnomeShell = std::make_unique<BusNameOwner>(
        *state->connection, "org.gnome.Shell",
        [raw](const std::string& owner) { raw->shellOwnerChanged(owner); });
    state->pump->kick();
  } catch (const sdbus::Error&) {
    return nullptr;
  }
  return std::unique_ptr<GnomeShellWorkspace>(new GnomeShellWorkspace(std::move(state)));
}

bool GnomeShellWorkspace::seesWindows() const { return state_->reachable(); }

void GnomeShellWorkspace::observeWindowAccess(std::function<void()> observer) {
  state_->accessObservers.push_back(std::move(observer));
}

std::optional<RunningApplication> GnomeShellWorkspace::frontmostApplication() {
  if (!state_->reachable()) return std::nullopt;
  std::string id;
  std::string name;
  int32_t pid = 0;
  try {
    state_->shell->callMethod("FocusedApp")
        .onInterface(kInterface)
        .withTimeout(kShellCallTimeout)
        .storeResultsTo(id, name, pid);
  } catch (const sdbus::Error&) {
    // A call that failed or timed out has waited on the connection as well, so both paths need the
    // kick.
    state_->pump->kick();
    return std::nullopt;
  }
  state_->pump->kick();
  if (id.empty() && pid <= 0) return std::nullopt;
  return state_->identify(id, name, pid);
}

std::vector<RunningApplication> GnomeShellWorkspace::runningApplications() {
  std::vector<RunningApplication> out;
  if (!state_->reachable()) return out;
  std::vector<sdbus::Struct<std::string, std::string, int32_t>> apps;
  try {
    state_->shell->callMethod("RunningApps")
        .onInterface(kInterface)
        .withTimeout(kShellCallTimeout)
        .storeResultsTo(apps);
  } catch (const sdbus::Error&) {
    state_->pump->kick();
    return out;
  }
  state_->pump->kick();
  for (const auto& app : apps) {
    // The limit counts the distinct applications kept, not the entries received, and so also
    // bounds the scan for duplicates below.
    if (out.size() >= kMostApplications) break;
    auto application = state_->identify(std::get<0>(app), std::get<1>(app), std::get<2>(app));
    bool known = false;
    for (const auto& existing : out) {
      // Entries merge only when both the desktop entry and the process match: one desktop entry
      // with pids 10 and 11 stays two applications.
      known = known || (existing.desktopEntryID == application.desktopEntryID &&
                        existing.processIdentifier == application.processIdentifier);
    }
    if (!known) out.push_back(std::move(application));
  }
  return out;
}

void GnomeShellWorkspace::observeActivation(ActivationObserver observer) {
  state_->observers.push_back(std::move(observer));
}

// Returns the extension's own answer, not merely that the call went through. After a timeout the
// result is false, although the Shell may still act on the request later.
bool GnomeShellWorkspace::activate(const RunningApplication& application) {
  // The Shell knows applications by their desktop files only.
  if (!state_->reachable() || !application.desktopEntryID ||
      !looksLikeDesktopEntryID(*application.desktopEntryID)) {
    return false;
  }
  bool activated = false;
  try {
    state_->shell->callMethod("Activate")
        .onInterface(kInterface)
        .withTimeout(kShellCallTimeout)
        .withArguments(*application.desktopEntryID)
        .storeResultsTo(activated);
  } catch (const sdbus::Error&) {
    activated = false;
  }
  state_->pump->kick();
  return activated;
}

std::optional<std::string> GnomeShellWorkspace::applicationLocation(
    const std::string& desktopEntryID) {
  return state_->entries.location(desktopEntryID);
}

bool GnomeShellWorkspace::launchApplication(const std::string& location) {
  return DesktopEntries::launchFile(location);
}

std::vector<std::filesystem::path> GnomeShellWorkspace::extensionDataDirectories() {
  std::vector<std::filesystem::path> out{dataHome()};
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  std::stringstream list(dirs && *dirs ? dirs : "/usr/local/share:/usr/share");
  std::string dir;
  while (std::getline(list, dir, ':')) {
    // Empty and relative entries are skipped: "/a::b:/c" gives /a and /c.
    if (!dir.empty() && dir.front() == '/') out.emplace_back(dir);
  }
  return out;
}

GnomeShellWorkspace::Extension GnomeShellWorkspace::probe(
    std::optional<std::string> busAddress, std::vector<std::filesystem::path> dataDirectories) {
  try {
    auto connection = connectSession(busAddress);
    auto shell = sdbus_compat::createProxy(*connection, kBusName, kObjectPath);
    std::string id;
    std::string name;
    int32_t pid = 0;
    shell->callMethod("FocusedApp")
        .onInterface(kInterface)
        .withTimeout(kShellCallTimeout)
        .storeResultsTo(id, name, pid);
    return Extension::enabled;
  } catch (const sdbus::Error&) {
    // No bus, no such name, or an older extension that does not answer: not usable.
  }
  return isInstalled(std::move(dataDirectories)) ? Extension::installedNotEnabled
                                                 : Extension::missing;
}

bool GnomeShellWorkspace::isInstalled(std::vector<std::filesystem::path> dataDirectories) {
  for (const auto& directory : dataDirectories) {
    std::error_code error;
    auto metadata = directory / "gnome-shell" / "extensions" / kExtensionUUID / "metadata.json";
    // With the error_code overload a folder that cannot be examined counts as not holding the
    // extension, instead of throwing and ending the search.
    if (std::filesystem::is_regular_file(metadata, error)) return true;
  }
  return false;
}

std::vector<InstalledApplication> GnomeShellWorkspace::installedApplications() {
  return state_->entries.applications();
}

}  // namespace quorell
