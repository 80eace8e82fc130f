// Opens this session's workspace as the application does and answers line commands on standard
// input, so that a script can check it against a real desktop (run by
// integration/kwin_prompt.sh). Each change of the application in front is printed as
// "heard ID" as the workspace announces it. Commands, one answer line each:
//   sees            "sees yes|no"
//   front           "front ID|none"
//   list            "list ID ID ..." (the running applications, in the desktop's order)
//   activate ID     "activate ID yes|no" (whether the workspace took the request)
// End of input ends the tool.
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "app/session_desktop.hpp"
#include "platform/base/asio_main_queue.hpp"
#include "platform/base/polling_descriptor_watcher.hpp"
#include "platform/doubles/memory_user_defaults.hpp"

namespace {

std::string idOf(const std::optional<quorell::RunningApplication>& application) {
  if (!application || !application->desktopEntryID) return "none";
  return *application->desktopEntryID;
}

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main() {
  using namespace quorell;
  AsioMainQueue queue;
  PollingDescriptorWatcher watcher(queue);
  MemoryUserDefaults defaults;
  auto workspace = makeSessionWorkspace(DesktopSession::current(), {queue, watcher, defaults});
  if (!workspace) return 1;
  workspace->observeActivation([](const RunningApplication& now) { say("heard " + idOf(now)); });
  auto answer = [&](const std::string& line) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "sees") {
      say(std::string("sees ") + (workspace->seesWindows() ? "yes" : "no"));
    } else if (command == "front") {
      say("front " + idOf(workspace->frontmostApplication()));
    } else if (command == "list") {
      std::string out = "list";
      for (const auto& application : workspace->runningApplications()) {
        out += " " + idOf(application);
      }
      say(out);
    } else if (command == "activate") {
      std::string id;
      words >> id;
      bool taken = false;
      for (const auto& application : workspace->runningApplications()) {
        if (application.desktopEntryID == id) taken = workspace->activate(application);
      }
      say("activate " + id + (taken ? " yes" : " no"));
    } else if (!command.empty()) {
      say("unknown " + command);
    }
  };
  std::string pending;
  auto input = watcher.watch(STDIN_FILENO, [&](Readiness) {
    char buffer[512];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) {
      queue.stop();
      return;
    }
    pending.append(buffer, static_cast<size_t>(n));
    for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      answer(line);
    }
  });
  queue.run();
  return 0;
}
