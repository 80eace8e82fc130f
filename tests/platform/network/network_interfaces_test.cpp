/*
 * Checks the IPv4 interface list in three ways: it must contain loopback, each entry must have a
 * name and a parseable numeric address, and the whole must equal what the ip command reports. The
 * last check parses the command's output into label and address pairs and compares them as sets,
 * so order and duplicates do not matter.
 */
#include "platform/network_interfaces.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <sstream>

namespace quorell {
namespace {

TEST(NetworkInterfacesTest, LoopbackIsListedWithItsAddress) {
  auto interfaces = ipv4Interfaces();
  EXPECT_NE(std::find(interfaces.begin(), interfaces.end(), InterfaceAddress{"lo", "127.0.0.1"}),
            interfaces.end());
}

TEST(NetworkInterfacesTest, EveryEntryIsANamedNumericIpv4Address) {
  for (const InterfaceAddress& entry : ipv4Interfaces()) {
    in_addr parsed{};
    EXPECT_FALSE(entry.name.empty());
    EXPECT_EQ(::inet_pton(AF_INET, entry.address.c_str(), &parsed), 1) << entry.address;
  }
}

// The kernel's own view through iproute2: every IPv4 address with its label.
std::set<std::pair<std::string, std::string>> addressesFromIp() {
  std::set<std::pair<std::string, std::string>> result;
  FILE* pipe = ::popen("ip -o -4 addr show 2>/dev/null", "r");
  if (pipe == nullptr) {
    return result;
  }
  std::string output;
  char buffer[512];
  // fgets returns at most 511 characters at a time, so a longer line comes in pieces; joining all
  // output before splitting keeps it whole.
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
    output += buffer;
  }
  ::pclose(pipe);
  // "1: lo    inet 127.0.0.1/8 scope host lo\       valid_lft ...": the address follows
  // "inet" and the label is the word that ends the first line, marked by a backslash.
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string word, address, label;
    while (words >> word) {
      if (word == "inet" && words >> address) {
        address = address.substr(0, address.find('/'));
      } else if (word.size() > 1 && word.back() == '\\') {
        // "lo\" becomes "lo"; the size check above passes over a lone backslash, which would give
        // an empty label.
        label = word.substr(0, word.size() - 1);
        break;
      }
    }
    if (!address.empty() && !label.empty()) {
      result.emplace(label, address);
    }
  }
  return result;
}

TEST(NetworkInterfacesTest, MatchesWhatIpShows) {
  auto expected = addressesFromIp();
  ASSERT_FALSE(expected.empty()) << "ip -o -4 addr show gave nothing (iproute2 missing?)";
  std::set<std::pair<std::string, std::string>> listed;
  for (const InterfaceAddress& entry : ipv4Interfaces()) {
    listed.emplace(entry.name, entry.address);
  }
  EXPECT_EQ(listed, expected);
}

}  // namespace
}  // namespace quorell
