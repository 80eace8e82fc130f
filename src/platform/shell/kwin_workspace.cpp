// Our scripts are loaded under fixed plugin names (see kwin_scripting.hpp). The watching one
// reports by calling our object; only calls from the connection that owns org.kde.KWin are
// taken.
#include "platform/shell/kwin_workspace.hpp"

#include <filesystem>

#include <sdbus-c++/sdbus-c++.h>

#include "platform/base/atomic_file.hpp"
#include "platform/base/text.hpp"
#include "platform/dbus/bus_pump.hpp"
#include "platform/dbus/bus_name_owner.hpp"
#include "platform/shell/kwin_scripting.hpp"
#include "platform/shell/kwin_scripts.hpp"
#include "platform/shell/kwin_window_list.hpp"
#include "platform/shell/window_identity.hpp"

namespace quorell {
namespace {

constexpr const char* kAccessDenied = "org.freedesktop.DBus.Error.AccessDenied";

// Takes digits only, with no sign or space. Ten digits are as many as INT32_MAX has, so value
// cannot overflow before the range check: "2147483648" passes the length test and is refused
// there.
std::optional<int32_t> parsePid(const std::string& text) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(value);
}

}  // namespace

struct KWinWorkspace::State {
  struct KnownWindow {
    RunningApplication application;
    std::string desktopFileName;  // as KWin reported it, for finding the window again
    std::string resourceClass;
  };

  MainQueue& queue;
  DesktopEntries entries;
  std::unique_ptr<sdbus::IConnection> connection;
  std::unique_ptr<BusPump> pump;
  std::unique_ptr<BusNameOwner> kwin;
  std::unique_ptr<sdbus_compat::Object> object;
  std::unique_ptr<KWinScripting> scripting;
  std::filesystem::path folder;
  std::filesystem::path watchFile;
  std::filesystem::path activationFile;
  int activations = 0;
  bool lost = false;
  bool reported = false;  // by the script of the present KWin
  std::vector<KnownWindow> windows;
  std::optional<RunningApplication> front;
  std::vector<ActivationObserver> observers;
  std::vector<std::function<void()>> accessObservers;
  bool announcedSeen = false;  // what the access observers last heard
  std::shared_ptr<State*> self = std::make_shared<State*>(this);

  State(MainQueue& queue, DesktopEntries entries) : queue(queue), entries(std::move(entries)) {}

  // kwin is null until late in open(), and the destructor of a workspace whose open() failed asks
  // this too, hence the null test.
  bool reachable() const { return !lost && kwin && !kwin->owner().empty(); }

  // The script reports some time after it is loaded, and KWin may go and come back.
  void noteAccess() {
    const bool seen = reachable() && reported;
    if (seen == announcedSeen) return;
    announcedSeen = seen;
    later([](State& state) {
      auto observers = state.accessObservers;
      for (const auto& observer : observers) observer();
    });
  }

  void refuseStrangers() {
    const auto message = sdbus_compat::currentMessage(*object);
    if (!message || !kwin || !kwin->isOwner(message->getSender())) {
      throw sdbus::Error(sdbus_compat::ErrorName(kAccessDenied), "only KWin reports windows here");
    }
  }

  template <typename Task>
  void later(Task task) {
    queue.post([weak = std::weak_ptr<State*>(self), task = std::move(task)]() mutable {
      if (auto alive = weak.lock()) task(**alive);
    });
  }

  RunningApplication identify(const std::string& id, const std::string& windowClass,
                              int32_t pid, bool regular) {
    return identifyWindow(entries, WindowReport{id, windowClass, std::string(), pid, regular});
  }

  void activated(const std::string& id, const std::string& windowClass, const std::string& pid) {
    refuseStrangers();
    reported = true;
    noteAccess();
    auto processID = parsePid(pid);
    if (!processID) return;  // not what our script sends
    std::optional<RunningApplication> now;
    if (!id.empty() || !windowClass.empty() || *processID > 0) {
      now = identify(id, windowClass, *processID, true);
    }
    if (now == front) return;
    front = now;
    if (!now) return;
    later([application = *now](State& state) {
      auto observers = state.observers;
      for (const auto& observer : observers) observer(application);
    });
  }

  void windowList(const std::string& text) {
    refuseStrangers();
    auto list = parseKWinWindowList(text);
    if (!list) return;
    std::vector<KnownWindow> known;
    known.reserve(list->size());
    for (const WindowReport& report : *list) {
      known.push_back({identify(report.applicationID, report.windowClass, report.pid,
                                report.regular),
                       report.applicationID, report.windowClass});
    }
    windows = std::move(known);
    reported = true;
    noteAccess();
  }

  void forgetActivation() {
    if (activationFile.empty()) return;
    std::error_code error;
    std::filesystem::remove(activationFile, error);
    // The empty path marks that there is nothing left to remove, so a second call is harmless.
    activationFile.clear();
  }

  void loadWatcher() {
    if (!reachable() || watchFile.empty()) return;
    scripting->unload(kWatchPlugin);
    if (auto id = scripting->load(watchFile, kWatchPlugin)) scripting->run(*id);
  }

  void ownerChanged(const std::string& owner) {
    reported = false;
    noteAccess();
    windows.clear();
    front.reset();
    // A new KWin (a restart) has none of our scripts.
    if (!owner.empty()) later([](State& state) { state.loadWatcher(); });
  }
};

KWinWorkspace::KWinWorkspace(std::unique_ptr<State> state) : state_(std::move(state)) {}

KWinWorkspace::~KWinWorkspace() {
  if (state_->reachable()) {
    state_->scripting->unload(kActivationPlugin);
    state_->scripting->unload(kWatchPlugin);
  }
  state_->object.reset();
  state_->scripting.reset();
  state_->kwin.reset();
  state_->pump.reset();
  state_->connection.reset();
  if (!state_->folder.empty()) {
    std::error_code error;
    std::filesystem::remove_all(state_->folder, error);
  }
}

std::unique_ptr<KWinWorkspace> KWinWorkspace::open(MainQueue& mainQueue,
                                                   DescriptorWatcher& watcher,
                                                   DesktopEntries entries,
                                                   std::optional<std::string> busAddress) {
  auto state = std::make_unique<State>(mainQueue, std::move(entries));
  state->folder = makeKWinScriptFolder("quorell-kwin-");
  if (state->folder.empty()) return nullptr;
  std::unique_ptr<KWinWorkspace> workspace(new KWinWorkspace(std::move(state)));
  State* raw = workspace->state_.get();
  try {
    raw->connection = busAddress ? sdbus::createSessionBusConnectionWithAddress(*busAddress)
                                 : sdbus::createSessionBusConnection();
    raw->connection->requestName(sdbus_compat::ServiceName(kKWinFocusBusName));
    raw->pump = std::make_unique<BusPump>(*raw->connection, watcher, mainQueue,
                                          [raw] { raw->lost = true; });
    raw->object = sdbus_compat::createObject(*raw->connection, kKWinFocusPath);
    raw->object->registerMethod("Activated")
        .onInterface(kKWinFocusInterface)
        .withInputParamNames("desktopFileName", "resourceClass", "pid")
        .implementedAs([raw](const std::string& id, const std::string& windowClass,
                             const std::string& pid) { raw->activated(id, windowClass, pid); });
    raw->object->registerMethod("Windows")
        .onInterface(kKWinFocusInterface)
        .withInputParamNames("json")
        .implementedAs([raw](const std::string& json) { raw->windowList(json); });
    raw->object->registerMethod("ActivationDone")
        .onInterface(kKWinFocusInterface)
        .implementedAs([raw] {
          raw->refuseStrangers();
          raw->later([](State& state) {
            state.scripting->unload(kActivationPlugin);
            state.forgetActivation();
          });
        });
    raw->object->finishRegistration();
    raw->scripting = std::make_unique<KWinScripting>(*raw->connection, *raw->pump);
    raw->kwin = std::make_unique<BusNameOwner>(
        *raw->connection, kKWinService, [raw](const std::string& owner) { raw->ownerChanged(owner); });
  } catch (const sdbus::Error&) {
    return nullptr;
  }
  raw->watchFile = raw->folder / "focus.js";
  if (!writeKWinScriptFile(raw->watchFile, kwinWatchScript())) return nullptr;
  raw->loadWatcher();
  raw->pump->kick();
  return workspace;
}

// An owner alone is not enough: before the script's first report the empty list would read as
// nothing running.
bool KWinWorkspace::seesWindows() const { return state_->reachable() && state_->reported; }

void KWinWorkspace::observeWindowAccess(std::function<void()> observer) {
  state_->accessObservers.push_back(std::move(observer));
}

std::optional<RunningApplication> KWinWorkspace::frontmostApplication() {
  if (!seesWindows()) return std::nullopt;
  return state_->front;
}

std::vector<RunningApplication> KWinWorkspace::runningApplications() {
  std::vector<RunningApplication> out;
  if (!seesWindows()) return out;
  for (const auto& window : state_->windows) {
    bool known = false;
    for (auto& existing : out) {
      if (existing.desktopEntryID == window.application.desktopEntryID &&
          existing.processIdentifier == window.application.processIdentifier) {
        // One regular window makes the whole application regular: a window that skips the taskbar
        // and a normal one of the same process give one regular entry.
        existing.isRegular = existing.isRegular || window.application.isRegular;
        known = true;
      }
    }
    if (!known) out.push_back(window.application);
  }
  return out;
}

void KWinWorkspace::observeActivation(ActivationObserver observer) {
  state_->observers.push_back(std::move(observer));
}

bool KWinWorkspace::activate(const RunningApplication& application) {
  if (!seesWindows() || !application.desktopEntryID) return false;
  // Only a window KWin told us of: a one-shot script is no way to start anything.
  const State::KnownWindow* target = nullptr;
  for (const auto& window : state_->windows) {
    if (window.application.desktopEntryID != application.desktopEntryID) continue;
    if (application.processIdentifier != 0 &&
        window.application.processIdentifier != application.processIdentifier) {
      continue;
    }
    if (!target || (window.application.isRegular && !target->application.isRegular)) {
      target = &window;
    }
  }
  if (!target) return false;
  std::string script = kwinActivationScript(target->desktopFileName, target->resourceClass,
                                            target->application.processIdentifier);
  state_->scripting->unload(kActivationPlugin);
  state_->forgetActivation();
  auto file = state_->folder / ("activate-" + std::to_string(++state_->activations) + ".js");
  if (!writeKWinScriptFile(file, script)) return false;
  state_->activationFile = file;
  auto id = state_->scripting->load(file, kActivationPlugin);
  if (!id) {
    state_->forgetActivation();
    return false;
  }
  if (!state_->scripting->run(*id)) {
    state_->scripting->unload(kActivationPlugin);
    state_->forgetActivation();
    return false;
  }
  return true;
}

std::optional<std::string> KWinWorkspace::applicationLocation(const std::string& desktopEntryID) {
  return state_->entries.location(desktopEntryID);
}

bool KWinWorkspace::launchApplication(const std::string& location) {
  return DesktopEntries::launchFile(location);
}

std::vector<InstalledApplication> KWinWorkspace::installedApplications() {
  return state_->entries.applications();
}

}  // namespace quorell
