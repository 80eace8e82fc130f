// KWin runs scripts from files: ours is written into a private folder (0700, the file 0600) and
// loaded under a fixed plugin name, so a copy left behind by a crashed run is unloaded first
// (KWin refuses a name that is taken). The script calls nothing of ours, so we export no bus
// object: nobody on the bus can reach the keeper. Calls go to whoever owns org.kde.KWin, and
// only that name's owner changes (told by the bus daemon) make us load the script again.
#include "platform/shell/kwin_prompt_keeper.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <sdbus-c++/sdbus-c++.h>

#include "platform/bluez/bus_pump.hpp"
#include "platform/shell/bus_name_owner.hpp"
#include "platform/shell/kwin_prompt_script.hpp"

namespace quorell {
namespace {

constexpr const char* kPromptKWin = "org.kde.KWin";
constexpr const char* kPromptScriptingPath = "/Scripting";
constexpr const char* kPromptScriptingInterface = "org.kde.kwin.Scripting";
constexpr const char* kPromptScriptInterface = "org.kde.kwin.Script";
constexpr auto kPromptCallTimeout = std::chrono::milliseconds(2000);
constexpr uint64_t kPromptCallMicroseconds =
    std::chrono::duration_cast<std::chrono::microseconds>(kPromptCallTimeout).count();

std::filesystem::path makePromptScriptFolder() {
  std::filesystem::path base = std::filesystem::temp_directory_path();
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
    std::error_code error;
    if (std::filesystem::is_directory(runtime, error)) base = runtime;
  }
  std::string pattern = (base / "quorell-kwin-prompt-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return {};
  return pattern;
}

bool writePromptScriptFile(const std::filesystem::path& file, const std::string& content) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  size_t written = 0;
  while (written < content.size()) {
    ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n <= 0) {
      ::close(fd);
      ::unlink(file.c_str());
      return false;
    }
    written += static_cast<size_t>(n);
  }
  return ::close(fd) == 0;
}

}  // namespace

struct KWinPromptKeeper::State {
  MainQueue& queue;
  std::unique_ptr<sdbus::IConnection> connection;
  std::unique_ptr<BusPump> pump;
  std::unique_ptr<BusNameOwner> kwin;
  std::unique_ptr<sdbus::IProxy> scripting;
  std::filesystem::path folder;
  std::filesystem::path file;
  bool lost = false;
  std::shared_ptr<State*> self = std::make_shared<State*>(this);

  explicit State(MainQueue& queue) : queue(queue) {}

  bool reachable() const { return !lost && kwin && !kwin->owner().empty(); }

  void unload() {
    try {
      bool unloaded = false;
      scripting->callMethod("unloadScript")
          .onInterface(kPromptScriptingInterface)
          .withTimeout(kPromptCallTimeout)
          .withArguments(std::string(kPlugin))
          .storeResultsTo(unloaded);
    } catch (const sdbus::Error&) {
      // Not loaded, or KWin is gone: nothing of ours runs then.
    }
    pump->kick();
  }

  // KWin 6 puts a loaded script at /Scripting/Script<id>, KWin 5 at /<id>; as a last resort
  // /Scripting's start() runs every loaded script that is not running yet.
  bool run(int32_t id) {
    const std::string paths[] = {std::string(kPromptScriptingPath) + "/Script" + std::to_string(id),
                                 "/" + std::to_string(id)};
    for (const auto& path : paths) {
      try {
        auto script = sdbus::createProxy(*connection, kPromptKWin, path);
        script->callMethod(script->createMethodCall(kPromptScriptInterface, "run"),
                           kPromptCallMicroseconds);
        return true;
      } catch (const sdbus::Error&) {
      }
    }
    try {
      scripting->callMethod(scripting->createMethodCall(kPromptScriptingInterface, "start"),
                            kPromptCallMicroseconds);
      return true;
    } catch (const sdbus::Error&) {
      return false;
    }
  }

  // True when KWin runs the script now.
  bool load() {
    if (!reachable()) return false;
    unload();
    int32_t id = -1;
    try {
      scripting->callMethod("loadScript")
          .onInterface(kPromptScriptingInterface)
          .withTimeout(kPromptCallTimeout)
          .withArguments(file.string(), std::string(kPlugin))
          .storeResultsTo(id);
    } catch (const sdbus::Error&) {
      id = -1;
    }
    bool running = id >= 0 && run(id);
    pump->kick();
    if (!running) std::fprintf(stderr, "quorell: KWin did not run the pairing prompt's script\n");
    return running;
  }

  void ownerChanged(const std::string& owner) {
    if (owner.empty()) return;
    // A new KWin (a restart) has none of our scripts; loaded from the main queue, not from
    // inside the bus's processing.
    queue.post([weak = std::weak_ptr<State*>(self)] {
      if (auto alive = weak.lock()) (*alive)->load();
    });
  }
};

KWinPromptKeeper::KWinPromptKeeper(std::unique_ptr<State> state) : state_(std::move(state)) {}

KWinPromptKeeper::~KWinPromptKeeper() {
  if (state_->reachable()) state_->unload();
  state_->scripting.reset();
  state_->kwin.reset();
  state_->pump.reset();
  state_->connection.reset();
  if (!state_->folder.empty()) {
    std::error_code error;
    std::filesystem::remove_all(state_->folder, error);
  }
}

std::unique_ptr<KWinPromptKeeper> KWinPromptKeeper::open(MainQueue& mainQueue,
                                                         DescriptorWatcher& watcher,
                                                         const PromptWindowMatch& match,
                                                         std::optional<std::string> busAddress) {
  auto state = std::make_unique<State>(mainQueue);
  state->folder = makePromptScriptFolder();
  if (state->folder.empty()) return nullptr;
  std::unique_ptr<KWinPromptKeeper> keeper(new KWinPromptKeeper(std::move(state)));
  State* raw = keeper->state_.get();
  raw->file = raw->folder / "prompt.js";
  if (!writePromptScriptFile(raw->file, kwinPromptKeeperScript(match))) return nullptr;
  try {
    raw->connection = busAddress ? sdbus::createSessionBusConnectionWithAddress(*busAddress)
                                 : sdbus::createSessionBusConnection();
    raw->pump = std::make_unique<BusPump>(*raw->connection, watcher, mainQueue,
                                          [raw] { raw->lost = true; });
    raw->scripting = sdbus::createProxy(*raw->connection, kPromptKWin, kPromptScriptingPath);
    raw->kwin = std::make_unique<BusNameOwner>(
        *raw->connection, kPromptKWin, [raw](const std::string& owner) { raw->ownerChanged(owner); });
  } catch (const sdbus::Error& error) {
    std::fprintf(stderr, "quorell: no session bus for KWin: %s\n", error.what());
    return nullptr;
  }
  if (raw->reachable() && !raw->load()) return nullptr;
  raw->pump->kick();
  return keeper;
}

}  // namespace quorell
