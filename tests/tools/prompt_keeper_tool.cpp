// Asks this session's compositor to keep the pairing prompt above, as the application does at
// start, and says whether it took the rules (run by integration/wayland_prompt_rules.sh). sway
// keeps its rules after we exit.
#include <cstdio>

#include "app/session_desktop.hpp"
#include "platform/base/asio_main_queue.hpp"
#include "platform/base/polling_descriptor_watcher.hpp"
#include "platform/doubles/memory_user_defaults.hpp"

int main() {
  using namespace quorell;
  AsioMainQueue queue;
  PollingDescriptorWatcher watcher(queue);
  MemoryUserDefaults defaults;
  const PromptWindowMatch match{"quorell", "Подключить «"};
  auto keeper = makeSessionPromptKeeper(DesktopSession::current(), {queue, watcher, defaults},
                                        match);
  std::puts(keeper ? "kept" : "none");
  return keeper ? 0 : 1;
}
