// Runs a shell command through a fixed launcher: pkexec for administrator rights, or a plain
// shell where no rights are needed (tests, temporary folders).
#pragma once

#include <string>
#include <vector>

#include "platform/privileged_runner.hpp"

namespace quorell {

class CommandRunner final : public PrivilegedRunner {
 public:
  // The command is appended as one more argument after `launcher`.
  explicit CommandRunner(std::vector<std::string> launcher) : launcher_(std::move(launcher)) {}

  // `pkexec /bin/sh -c COMMAND`: polkit shows its own password prompt.
  static CommandRunner pkexec();
  // `/bin/sh -c COMMAND` with this process's own rights.
  static CommandRunner shell();

  // Standard output is inherited; standard error is collected into the result.
  Result run(const std::string& command) override;

 private:
  std::vector<std::string> launcher_;
};

}  // namespace quorell
