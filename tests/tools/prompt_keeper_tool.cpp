// Asks this session's compositor to keep the pairing prompt above, as the application does at
// start, and says whether it took the rules (run by integration/wayland_prompt_rules.sh). sway
// keeps its rules after we exit. With --stay the keeper then lives on, as it does in the
// application, until the tool is stopped by a signal.
#include <cstdio>
#include <cstring>

#include "app/session_desktop.hpp"
#include "platform/base/asio_main_queue.hpp"
#include "platform/base/polling_descriptor_watcher.hpp"
#include "platform/doubles/memory_user_defaults.hpp"

int main(int argc, char** argv) {
  using namespace quorell;
  const bool stay = argc > 1 && std::strcmp(argv[1], "--stay") == 0;
  AsioMainQueue queue;
  PollingDescriptorWatcher watcher(queue);
  MemoryUserDefaults defaults;
  const PromptWindowMatch match{"quorell", "Подключить «"};
  auto keeper = makeSessionPromptKeeper(DesktopSession::current(), {queue, watcher, defaults},
                                        match);
  std::puts(keeper ? "kept" : "none");
  std::fflush(stdout);
  if (keeper && stay) queue.run();
  return keeper ? 0 : 1;
}
