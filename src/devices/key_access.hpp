// Letting the logged-in user post key presses through /dev/uinput: the administrator task that
// puts the udev rule in place and loads the module.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/privileged_runner.hpp"

namespace quorell {

struct KeyAccess {
  // The installed helper's subcommand; its polkit action shows a prompt naming this task.
  static constexpr std::string_view kHelperSubcommand = "key-access";
  // The rule, among the resources the package installs (inactive until copied into udev's rules).
  static constexpr std::string_view kRuleResource = "udev/60-quorell-uinput.rules";

  // The same task as one shell command, for a build run from its tree with no helper installed:
  // copies `rule`. Without a rule file, a command that fails and says why.
  static std::string shellCommand(const std::optional<std::filesystem::path>& rule);
  // The task with the rule this build finds among its resources.
  static PrivilegedRunner::Task task();
};

}  // namespace quorell
