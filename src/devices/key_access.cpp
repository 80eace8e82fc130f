/*
 * Builds the administrator task in two forms, a helper subcommand and a shell line; task() looks
 * the rule up and shellCommand() handles it being absent.
 */
#include "devices/key_access.hpp"

#include "devices/driver_installer.hpp"
#include "platform/base/resources_directory.hpp"

namespace quorell {

std::string KeyAccess::shellCommand(const std::optional<std::filesystem::path>& rule) {
  if (!rule) return "echo 'quorell: the key-access rule is missing from this build' >&2; exit 1";
  // Each step runs only if the one before succeeded; the device event is triggered last, once the
  // new rule is reloaded.
  return "/usr/bin/install -m 644 " + DriverInstaller::shellQuote(rule->string()) +
         " /etc/udev/rules.d/60-quorell-uinput.rules && "
         "echo uinput > /etc/modules-load.d/quorell-uinput.conf && modprobe uinput && "
         "udevadm control --reload && udevadm trigger --sysname-match=uinput --settle";
}

PrivilegedRunner::Task KeyAccess::task() {
  std::optional<std::filesystem::path> rule;
  if (auto folder = findResourcesDirectory(kRuleResource)) rule = *folder / kRuleResource;
  return {{std::string(kHelperSubcommand)}, shellCommand(rule)};
}

}  // namespace quorell
