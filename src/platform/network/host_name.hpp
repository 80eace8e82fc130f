// The computer's name as people see it: the pretty host name, else the host name.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace quorell {

// Returns the host name as the system gives it, or nullopt when it has none.
using HostNameProvider = std::function<std::optional<std::string>()>;

// PRETTY_HOSTNAME from /etc/machine-info, else gethostname(), else "Компьютер".
std::string computerName();

// The same rule with the machine-info file and the host-name source given.
std::string computerName(const std::filesystem::path& machineInfoPath,
                         const HostNameProvider& hostName);

// The value of PRETTY_HOSTNAME in the text of a machine-info file (shell-style assignments,
// quoted or not; the last assignment wins), or nullopt when it is absent or empty.
std::optional<std::string> prettyHostName(const std::string& machineInfo);

}  // namespace quorell
