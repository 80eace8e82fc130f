// Letting the logged-in user post key presses through /dev/uinput: the administrator task that
// puts the udev rule in place and loads the module.
#pragma once

#include <string>
#include <string_view>

#include "platform/privileged_runner.hpp"

namespace quorell {

struct KeyAccess {
  // The installed helper's subcommand; its polkit action shows a prompt naming this task.
  static constexpr std::string_view kHelperSubcommand = "key-access";
  // The same task as one shell command, for a build run from its tree with no helper installed.
  // The rule is the one of data/60-quorell-uinput.rules, which the helper copies.
  static constexpr std::string_view kShellCommand =
      "printf '%s\\n' 'KERNEL==\"uinput\", SUBSYSTEM==\"misc\", TAG+=\"uaccess\", "
      "OPTIONS+=\"static_node=uinput\"' > /etc/udev/rules.d/60-quorell-uinput.rules && "
      "echo uinput > /etc/modules-load.d/quorell-uinput.conf && modprobe uinput && "
      "udevadm control --reload && udevadm trigger --sysname-match=uinput --settle";

  static PrivilegedRunner::Task task() {
    return {{std::string(kHelperSubcommand)}, std::string(kShellCommand)};
  }
};

}  // namespace quorell
