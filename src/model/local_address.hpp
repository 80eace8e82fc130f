// Which of the computer's IPv4 addresses devices should use to reach it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/network_interfaces.hpp"

namespace quorell {

// The first wired or wireless interface ("en…", "eth…", "wl…") whose address is not link-local
// (169.254.x.x); none when there is none.
std::optional<std::string> localAddress(const std::vector<InterfaceAddress>& interfaces);

}  // namespace quorell
