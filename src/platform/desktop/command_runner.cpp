// Launching the command runner's process with posix_spawn and collecting its standard error.
#include "platform/desktop/command_runner.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace quorell {

CommandRunner CommandRunner::pkexec() {
  return CommandRunner({"/usr/bin/pkexec", "/bin/sh", "-c"});
}

CommandRunner CommandRunner::shell() { return CommandRunner({"/bin/sh", "-c"}); }

PrivilegedRunner::Result CommandRunner::run(const std::string& command) {
  Result result;
  if (launcher_.empty()) {
    result.launchError = std::strerror(EINVAL);
    return result;
  }
  std::vector<std::string> words = launcher_;
  words.push_back(command);
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) {
    result.launchError = std::strerror(errno);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe[1], STDERR_FILENO);
  pid_t child = 0;
  const int spawned = ::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe[1]);
  if (spawned != 0) {
    ::close(pipe[0]);
    result.launchError = std::strerror(spawned);
    return result;
  }

  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(pipe[0], buffer, sizeof buffer);
    if (got > 0) {
      result.standardError.append(buffer, static_cast<size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(pipe[0]);

  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      result.launchError = std::strerror(errno);
      return result;
    }
  }
  if (WIFEXITED(status)) {
    result.exitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.exitStatus = 128 + WTERMSIG(status);
  }
  return result;
}

}  // namespace quorell
