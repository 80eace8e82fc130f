/*
 * Checks a Keychain purely through its read, write and remove calls, so the same functions serve
 * any backend. Each check starts from a service without items and removes what it wrote, unless a
 * failed ASSERT returns early. They share no state beyond the keychain passed in.
 */
#include "support/keychain_contract.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace quorell {

void expectWriteReadReplaceRemove(Keychain& keychain, const std::string& service) {
  EXPECT_EQ(keychain.read(service, "macDevices"), std::nullopt);
  EXPECT_TRUE(keychain.remove(service, "macDevices")) << "removing a missing item is fine";

  ASSERT_TRUE(keychain.write(service, "macDevices", toBytes("[\"first\"]")));
  EXPECT_EQ(keychain.read(service, "macDevices"), toBytes("[\"first\"]"));

  ASSERT_TRUE(keychain.write(service, "macDevices", toBytes("[]")));
  EXPECT_EQ(keychain.read(service, "macDevices"), toBytes("[]")) << "write replaces the item";

  EXPECT_TRUE(keychain.remove(service, "macDevices"));
  EXPECT_EQ(keychain.read(service, "macDevices"), std::nullopt);
  EXPECT_TRUE(keychain.remove(service, "macDevices"));
}

void expectItemsKeptApart(Keychain& keychain, const std::string& service) {
  // Pairs chosen so that a backend joining service and account into one key would collide.
  const std::string other = service + "Other";
  // Joined with a slash, the last two pairs would both become service + "/a/b". "macDevices" is
  // also a prefix of "macDevicesForgotten", which catches matching by prefix.
  const std::vector<std::pair<std::string, std::string>> items = {
      {service, "macDevices"}, {service, "macDevicesForgotten"},
      {other, "macDevices"},   {service + "/a", "b"},
      {service, "a/b"},
  };
  // All writes come before the first read, so an item overwritten by a later one shows up. The
  // value is the item's index, which tells which one took its place.
  for (size_t i = 0; i < items.size(); ++i) {
    ASSERT_TRUE(keychain.write(items[i].first, items[i].second, toBytes(std::to_string(i))));
  }
  for (size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(keychain.read(items[i].first, items[i].second), toBytes(std::to_string(i)))
        << items[i].first << " / " << items[i].second;
  }
  ASSERT_TRUE(keychain.remove(service, "macDevices"));
  EXPECT_EQ(keychain.read(service, "macDevices"), std::nullopt);
  EXPECT_EQ(keychain.read(service, "macDevicesForgotten"), toBytes("1"));
  EXPECT_EQ(keychain.read(other, "macDevices"), toBytes("2"));
  for (const auto& [s, a] : items) keychain.remove(s, a);
}

void expectBinaryDataRoundTrips(Keychain& keychain, const std::string& service) {
  Bytes every;
  // The counter is an int because a uint8_t would wrap from 255 to 0 and never end the loop.
  for (int i = 0; i < 256; ++i) every.push_back(static_cast<uint8_t>(i));
  const std::vector<Bytes> cases = {
      Bytes{}, Bytes{0}, Bytes{0, 0, 0}, Bytes{'a', 0, 'b'}, every, Bytes(4096, 0xff),
  };
  // The cases share one account, so each write must fully replace a value of another length. The
  // empty case must read back as an empty item, not as nullopt.
  for (size_t i = 0; i < cases.size(); ++i) {
    ASSERT_TRUE(keychain.write(service, "binary", cases[i])) << "case " << i;
    EXPECT_EQ(keychain.read(service, "binary"), cases[i]) << "case " << i;
  }
  keychain.remove(service, "binary");
}

}  // namespace quorell
