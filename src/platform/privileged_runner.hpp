// Runs one administrator task, after the system's own password prompt.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quorell {

class PrivilegedRunner {
 public:
  struct Result {
    // The command's exit status (128 + signal number when a signal ended it); absent when the
    // runner could not be started at all.
    std::optional<int> exitStatus;
    std::string standardError;  // raw bytes, as the runner wrote them
    std::string launchError;    // the system's description when the runner could not start
    bool operator==(const Result&) const = default;
  };

  // One task in the two forms a runner may need: the words given to the installed helper
  // program (whose own password prompt names the task), and the shell command doing the same
  // where no helper is installed. Empty `helperArguments`: the helper cannot do this task.
  struct Task {
    std::vector<std::string> helperArguments;
    std::string shellCommand;
    bool operator==(const Task&) const = default;
  };

  virtual ~PrivilegedRunner() = default;
  // Both block until the command has finished (for as long as the user takes to answer).
  virtual Result run(const std::string& shellCommand) = 0;
  // A runner that knows no helper runs the shell command.
  virtual Result runTask(const Task& task) { return run(task.shellCommand); }
};

}  // namespace quorell
