// Runs one shell command with administrator rights, after the system's own password prompt.
#pragma once

#include <optional>
#include <string>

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

  virtual ~PrivilegedRunner() = default;
  // Blocks until the command has finished (for as long as the user takes to answer).
  virtual Result run(const std::string& command) = 0;
};

}  // namespace quorell
