// Choosing the helper or the shell for a task, launching the process with posix_spawn and
// collecting its standard error.
#include "platform/desktop/command_runner.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

extern char** environ;

namespace quorell {

CommandRunner CommandRunner::pkexec() {
  return CommandRunner({"/usr/bin/pkexec", "/bin/sh", "-c"},
                       Helper{{"/usr/bin/pkexec"}, std::string(kInstalledHelper)},
                       std::string(kPkexecPackage));
}

std::string CommandRunner::missingProgram(std::string_view program, std::string_view package) {
  const std::string name(package);
  return "Не найдена программа " + std::string(program) + ". Установите пакет " + name +
         " (sudo apt install " + name + ").";
}

CommandRunner CommandRunner::shell() { return CommandRunner({"/bin/sh", "-c"}); }

// The helper is chosen only if it is configured, the task has arguments for it and its file is
// regular and executable; this is checked on each call. Otherwise the shell command is appended as
// one word, so pkexec() gives /usr/bin/pkexec, /bin/sh, -c and the command.
std::vector<std::string> CommandRunner::argumentsFor(const Task& task) const {
  std::error_code error;
  if (helper_ && !task.helperArguments.empty() &&
      std::filesystem::is_regular_file(helper_->program, error) &&
      ::access(helper_->program.c_str(), X_OK) == 0) {
    std::vector<std::string> words = helper_->launcher;
    words.push_back(helper_->program.string());
    words.insert(words.end(), task.helperArguments.begin(), task.helperArguments.end());
    return words;
  }
  // No launcher: nothing to start (the command alone is not a program).
  if (launcher_.empty()) return {};
  std::vector<std::string> words = launcher_;
  words.push_back(task.shellCommand);
  return words;
}

PrivilegedRunner::Result CommandRunner::run(const std::string& shellCommand) {
  // Empty helper arguments force the shell form.
  return spawn(argumentsFor(Task{{}, shellCommand}));
}

PrivilegedRunner::Result CommandRunner::runTask(const Task& task) {
  return spawn(argumentsFor(task));
}

PrivilegedRunner::Result CommandRunner::spawn(std::vector<std::string> words) const {
  Result result;
  if (words.empty()) {
    result.launchError = std::strerror(EINVAL);
    return result;
  }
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
    // Every word list starts with the launcher, the helper's or the shell's.
    result.launchError = spawned == ENOENT && !launcherPackage_.empty()
                             ? missingProgram(words.front(), launcherPackage_)
                             : std::string(std::strerror(spawned));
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
