// The prompt kept above on Plasma (Wayland): a KWin script of ours (kwinPromptKeeperScript)
// runs inside KWin while the keeper lives, and is given again to a KWin that restarts.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/descriptor_watcher.hpp"
#include "platform/main_queue.hpp"
#include "platform/prompt_keeper.hpp"

namespace quorell {

class KWinPromptKeeper final : public PromptKeeper {
 public:
  static constexpr const char* kPlugin = "quorell-prompt";

  // nullptr, with the reason on stderr, when the session bus cannot be reached or the KWin that
  // is there does not take the script. A KWin that is not there yet gets it when it comes.
  // `busAddress` nullopt: the session bus of DBUS_SESSION_BUS_ADDRESS.
  static std::unique_ptr<KWinPromptKeeper> open(MainQueue& mainQueue, DescriptorWatcher& watcher,
                                                const PromptWindowMatch& match,
                                                std::optional<std::string> busAddress = std::nullopt);
  // Unloads the script (KWin forgets what it set on the windows still open: they keep it) and
  // removes its file.
  ~KWinPromptKeeper() override;
  KWinPromptKeeper(const KWinPromptKeeper&) = delete;
  KWinPromptKeeper& operator=(const KWinPromptKeeper&) = delete;

 private:
  struct State;
  explicit KWinPromptKeeper(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;
};

}  // namespace quorell
