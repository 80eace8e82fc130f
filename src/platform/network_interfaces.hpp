// The machine's IPv4 interface addresses, for telling devices where to reach it.
#pragma once

#include <string>
#include <vector>

namespace quorell {

struct InterfaceAddress {
  std::string name;     // interface name (or label), e.g. "eth0"
  std::string address;  // numeric IPv4, e.g. "192.168.1.20"

  bool operator==(const InterfaceAddress&) const = default;
};

// Every IPv4 address of every interface, in the order the system lists them; empty when the
// list cannot be read.
std::vector<InterfaceAddress> ipv4Interfaces();

}  // namespace quorell
