// Lists IPv4 interface addresses through getifaddrs.
#include "platform/network_interfaces.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace quorell {

std::vector<InterfaceAddress> ipv4Interfaces() {
  std::vector<InterfaceAddress> result;
  ifaddrs* list = nullptr;
  // On failure there is no list to release, so this returns before freeifaddrs and the caller gets
  // an empty vector.
  if (::getifaddrs(&list) != 0) {
    return result;
  }
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // An interface can be listed without an address, so the null test has to come before sa_family
    // is read.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET ||
        entry->ifa_name == nullptr) {
      continue;
    }
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) == nullptr) {
      continue;
    }
    // Both strings are copied into the result, because the entry's name goes away with freeifaddrs
    // below.
    result.push_back({entry->ifa_name, text});
  }
  ::freeifaddrs(list);
  return result;
}

}  // namespace quorell
