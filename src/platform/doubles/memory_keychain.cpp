/*
 * Keeps items in a map keyed by the pair of service and account, behind one mutex that each method
 * holds for its whole body. The refusal switch stops write alone, before the map or the count of
 * accepted writes is touched; read and remove go on working.
 */
#include "platform/doubles/memory_keychain.hpp"

namespace quorell {

std::optional<Bytes> MemoryKeychain::read(const std::string& service, const std::string& account) {
  std::lock_guard guard(lock_);
  auto it = items_.find({service, account});
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

bool MemoryKeychain::write(const std::string& service, const std::string& account, ByteView data) {
  std::lock_guard guard(lock_);
  if (refusesWrites_) return false;
  items_[{service, account}] = Bytes(data.begin(), data.end());
  ++acceptedWrites_;
  return true;
}

bool MemoryKeychain::remove(const std::string& service, const std::string& account) {
  std::lock_guard guard(lock_);
  // Erasing an absent item does nothing, so removal reports success either way.
  items_.erase({service, account});
  return true;
}

void MemoryKeychain::setRefusesWrites(bool refuses) {
  std::lock_guard guard(lock_);
  refusesWrites_ = refuses;
}

size_t MemoryKeychain::acceptedWrites() const {
  std::lock_guard guard(lock_);
  return acceptedWrites_;
}

size_t MemoryKeychain::size() const {
  std::lock_guard guard(lock_);
  return items_.size();
}

}  // namespace quorell
