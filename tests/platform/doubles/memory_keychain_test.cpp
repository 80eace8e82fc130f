/*
 * Runs the in-memory keychain through the expectations kept in keychain_contract.hpp, then checks
 * two controls of its own: a switch that makes writes fail and a count of the writes it accepted.
 * Each test builds its own keychain, so no item, count or switch setting carries over from
 * another. Items are found by service and account together.
 */
#include "platform/doubles/memory_keychain.hpp"

#include <gtest/gtest.h>

#include "support/keychain_contract.hpp"

namespace quorell {
namespace {

TEST(MemoryKeychain, WritesReadsReplacesAndRemoves) {
  MemoryKeychain keychain;
  expectWriteReadReplaceRemove(keychain, "Quorell");
}

TEST(MemoryKeychain, KeepsServicesAndAccountsApart) {
  MemoryKeychain keychain;
  expectItemsKeptApart(keychain, "Quorell");
}

TEST(MemoryKeychain, BinaryDataRoundTrips) {
  MemoryKeychain keychain;
  expectBinaryDataRoundTrips(keychain, "Quorell");
}

TEST(MemoryKeychain, RefusedWriteKeepsTheOldItem) {
  MemoryKeychain keychain;
  ASSERT_TRUE(keychain.write("Quorell", "macDevices", toBytes("old")));
  keychain.setRefusesWrites(true);
  EXPECT_FALSE(keychain.write("Quorell", "macDevices", toBytes("new")));
  EXPECT_FALSE(keychain.write("Quorell", "other", toBytes("new")));
  EXPECT_EQ(keychain.read("Quorell", "macDevices"), toBytes("old"));
  EXPECT_EQ(keychain.read("Quorell", "other"), std::nullopt);
  keychain.setRefusesWrites(false);
  EXPECT_TRUE(keychain.write("Quorell", "macDevices", toBytes("new")));
  EXPECT_EQ(keychain.read("Quorell", "macDevices"), toBytes("new"));
}

TEST(MemoryKeychain, CountsAcceptedWritesEvenWithEqualData) {
  MemoryKeychain keychain;
  keychain.write("Quorell", "macDevices", toBytes("[]"));
  keychain.write("Quorell", "macDevices", toBytes("[]"));
  keychain.setRefusesWrites(true);
  keychain.write("Quorell", "macDevices", toBytes("[]"));
  // Three writes went to one item: the first two count although their data is equal, and the
  // refused third does not.
  EXPECT_EQ(keychain.acceptedWrites(), 2u);
  EXPECT_EQ(keychain.size(), 1u);
}

}  // namespace
}  // namespace quorell
