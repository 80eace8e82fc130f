// Secret items keyed by service and account (paired-device keys live here).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/bytes.hpp"

namespace quorell {

class Keychain {
 public:
  virtual ~Keychain() = default;
  // The item's data; nullopt when there is no item or it cannot be read.
  virtual std::optional<Bytes> read(const std::string& service, const std::string& account) = 0;
  // Creates or replaces the item in one step: a reader sees the old data or the new, never
  // neither. Returns false when the store refused the write (the old item then stays).
  virtual bool write(const std::string& service, const std::string& account, ByteView data) = 0;
  // Deletes the item; true when it is gone afterwards (also when it never existed).
  virtual bool remove(const std::string& service, const std::string& account) = 0;
  // Calls `changed`, on a background thread, when items read earlier may have changed without a
  // write through this keychain (a store that did not answer at start answers now). The calls
  // stop when the returned handle is dropped; dropping it waits for a call in progress. A
  // keychain whose items never change behind its users returns null.
  virtual std::shared_ptr<void> watchStores(std::function<void()> changed) {
    (void)changed;
    return nullptr;
  }
};

}  // namespace quorell
