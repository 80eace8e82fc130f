// Helpers for tests against a private sound server.
#include "support/pulse_fixture.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace quorell::pulse_fixture {

bool available() {
  const char* server = std::getenv("PULSE_SERVER");
  // A variable that is set but empty counts as no server.
  return server != nullptr && *server != '\0';
}

bool waitUntil(const std::function<bool()>& done, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // The condition is tested before the deadline, so it runs at least once even when `seconds` is
  // 0.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::string pactl(const std::vector<std::string>& args) {
  std::string command = "pactl";
  // Single quotes keep spaces and shell characters literal, so an argument must not contain a
  // single quote itself.
  for (const auto& arg : args) command += " '" + arg + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  // An empty result can mean that the command could not be opened or that it printed nothing.
  if (pipe == nullptr) return {};
  std::string out;
  char buffer[512];
  while (size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, got);
  ::pclose(pipe);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

Recorder::Recorder(const std::string& device, const std::vector<std::string>& properties) {
  std::vector<std::string> words = {"/usr/bin/parec", "--device=" + device, "--latency-msec=50"};
  for (const auto& property : properties) words.push_back("--property=" + property);
  std::vector<char*> argv;
  // The pointers refer into `words`, so it must be complete by now; a later push_back could move
  // the strings.
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const int failed = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The destructor does not run after a throwing constructor, but no process was started that
  // would need ending.
  if (failed != 0) throw std::runtime_error("cannot start parec");
}

Recorder::~Recorder() { stop(); }

void Recorder::stop() {
  // Lets the destructor follow an explicit stop() without signalling a pid that was already
  // collected.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

}  // namespace quorell::pulse_fixture
