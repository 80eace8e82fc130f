// The script is loaded under a fixed plugin name (see kwin_scripting.hpp). It calls nothing of
// ours, so we export no bus object: nobody on the bus can reach the keeper. Calls go to whoever owns org.kde.KWin, and
// only that name's owner changes (told by the bus daemon) make us load the script again.
#include "platform/shell/kwin_prompt_keeper.hpp"

#include <cstdio>
#include <filesystem>

#include <sdbus-c++/sdbus-c++.h>

#include "platform/dbus/bus_pump.hpp"
#include "platform/dbus/bus_name_owner.hpp"
#include "platform/shell/kwin_prompt_script.hpp"
#include "platform/shell/kwin_scripting.hpp"

namespace quorell {

struct KWinPromptKeeper::State {
  MainQueue& queue;
  std::unique_ptr<sdbus::IConnection> connection;
  std::unique_ptr<BusPump> pump;
  std::unique_ptr<BusNameOwner> kwin;
  std::unique_ptr<KWinScripting> scripting;
  std::filesystem::path folder;
  std::filesystem::path file;
  bool lost = false;
  std::shared_ptr<State*> self = std::make_shared<State*>(this);

  explicit State(MainQueue& queue) : queue(queue) {}

  bool reachable() const { return !lost && kwin && !kwin->owner().empty(); }

  void unload() { scripting->unload(kPlugin); }

  // True when KWin runs the script now.
  bool load() {
    if (!reachable()) return false;
    unload();
    const auto id = scripting->load(file, kPlugin);
    const bool running = id && scripting->run(*id);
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
  state->folder = makeKWinScriptFolder("quorell-kwin-prompt-");
  if (state->folder.empty()) return nullptr;
  std::unique_ptr<KWinPromptKeeper> keeper(new KWinPromptKeeper(std::move(state)));
  State* raw = keeper->state_.get();
  raw->file = raw->folder / "prompt.js";
  if (!writeKWinScriptFile(raw->file, kwinPromptKeeperScript(match))) return nullptr;
  try {
    raw->connection = busAddress ? sdbus::createSessionBusConnectionWithAddress(*busAddress)
                                 : sdbus::createSessionBusConnection();
    raw->pump = std::make_unique<BusPump>(*raw->connection, watcher, mainQueue,
                                          [raw] { raw->lost = true; });
    raw->scripting = std::make_unique<KWinScripting>(*raw->connection, *raw->pump);
    raw->kwin = std::make_unique<BusNameOwner>(
        *raw->connection, kKWinService, [raw](const std::string& owner) { raw->ownerChanged(owner); });
  } catch (const sdbus::Error& error) {
    std::fprintf(stderr, "quorell: no session bus for KWin: %s\n", error.what());
    return nullptr;
  }
  if (raw->reachable() && !raw->load()) return nullptr;
  raw->pump->kick();
  return keeper;
}

}  // namespace quorell
