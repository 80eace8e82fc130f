// A keychain held in memory only, for tests and for runs that must leave nothing behind.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <utility>

#include "platform/keychain.hpp"

namespace quorell {

class MemoryKeychain final : public Keychain {
 public:
  MemoryKeychain() = default;
  MemoryKeychain(const MemoryKeychain&) = delete;
  MemoryKeychain& operator=(const MemoryKeychain&) = delete;

  std::optional<Bytes> read(const std::string& service, const std::string& account) override;
  bool write(const std::string& service, const std::string& account, ByteView data) override;
  bool remove(const std::string& service, const std::string& account) override;

  // While set, writes are refused and leave the stored item as it was, as a full or locked
  // keychain would.
  void setRefusesWrites(bool refuses);
  // Writes accepted so far, so a test can see that an item was rewritten with equal data.
  size_t acceptedWrites() const;
  size_t size() const;

 private:
  mutable std::mutex lock_;
  std::map<std::pair<std::string, std::string>, Bytes> items_;
  bool refusesWrites_ = false;
  size_t acceptedWrites_ = 0;
};

}  // namespace quorell
