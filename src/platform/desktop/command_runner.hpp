// Runs an administrator task through a fixed launcher: pkexec with Quorell's installed helper (a
// prompt that names the task), pkexec with a shell where no helper is installed, or a plain shell
// where no rights are needed (tests, temporary folders).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/privileged_runner.hpp"

namespace quorell {

class CommandRunner final : public PrivilegedRunner {
 public:
  // Where the package installs the helper; its polkit actions name this path.
  static constexpr std::string_view kInstalledHelper = "/usr/libexec/quorell/quorell-admin";

  // How the helper is started: the `launcher` words, the helper's path, then the task's words.
  struct Helper {
    std::vector<std::string> launcher;
    std::filesystem::path program;
  };

  // pkexec has had a Debian package of its own since Debian 12.
  static constexpr std::string_view kPkexecPackage = "pkexec";

  // A shell command is appended as one more argument after `launcher`. With `launcherPackage`,
  // a launcher that is not there is named with the package that installs it, instead of the
  // system's bare "No such file or directory".
  explicit CommandRunner(std::vector<std::string> launcher,
                         std::optional<Helper> helper = std::nullopt,
                         std::string launcherPackage = {})
      : launcher_(std::move(launcher)),
        helper_(std::move(helper)),
        launcherPackage_(std::move(launcherPackage)) {}

  // `pkexec HELPER WORDS…` while the installed helper is there; otherwise (a build run from its
  // tree, never installed) `pkexec /bin/sh -c COMMAND` with polkit's generic prompt.
  static CommandRunner pkexec();
  // `/bin/sh -c COMMAND` with this process's own rights.
  static CommandRunner shell();

  // Standard output is inherited; standard error is collected into the result.
  Result run(const std::string& shellCommand) override;
  Result runTask(const Task& task) override;
  // The words `runTask` starts now: the helper is looked for at each task, so one installed
  // while the program runs is used from then on.
  std::vector<std::string> argumentsFor(const Task& task) const;

  // What the user is told when `program`, from Debian package `package`, is missing.
  static std::string missingProgram(std::string_view program, std::string_view package);

 private:
  Result spawn(std::vector<std::string> words) const;

  std::vector<std::string> launcher_;
  std::optional<Helper> helper_;
  std::string launcherPackage_;
};

}  // namespace quorell
