// In-test keychain and user-defaults stores.
#include "support/fake_stores.hpp"

namespace quorell::fake {

// Keeps secrets in a map keyed by service and account, with one lock guarding the map, the log and
// the refusal switch. Read, write and remove log themselves as the code under test uses them,
// while `put` and `text` let a test arrange and inspect items without leaving log entries.
std::optional<Bytes> FakeKeychain::read(const std::string& service, const std::string& account) {
  std::lock_guard guard(lock_);
  log_.push_back("read " + service + "/" + account);
  auto it = items_.find({service, account});
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

bool FakeKeychain::write(const std::string& service, const std::string& account, ByteView data) {
  std::lock_guard guard(lock_);
  // Logged before the refusal check, so a refused write still appears in the log while the old
  // item stays.
  log_.push_back("write " + service + "/" + account);
  if (refuseWrites_) return false;
  items_[{service, account}] = Bytes(data.begin(), data.end());
  return true;
}

bool FakeKeychain::remove(const std::string& service, const std::string& account) {
  std::lock_guard guard(lock_);
  log_.push_back("remove " + service + "/" + account);
  items_.erase({service, account});
  // Removing an absent item also succeeds.
  return true;
}

void FakeKeychain::refuseWrites(bool refuse) {
  std::lock_guard guard(lock_);
  refuseWrites_ = refuse;
}

void FakeKeychain::put(const std::string& service, const std::string& account,
                       const std::string& text) {
  std::lock_guard guard(lock_);
  // Works even while writes are refused.
  items_[{service, account}] = Bytes(text.begin(), text.end());
}

std::optional<std::string> FakeKeychain::text(const std::string& service,
                                              const std::string& account) const {
  std::lock_guard guard(lock_);
  auto it = items_.find({service, account});
  if (it == items_.end()) return std::nullopt;
  return std::string(it->second.begin(), it->second.end());
}

std::vector<std::string> FakeKeychain::log() const {
  std::lock_guard guard(lock_);
  // Returns a copy made under the lock, so later calls do not alter it.
  return log_;
}

void FakeKeychain::clearLog() {
  std::lock_guard guard(lock_);
  log_.clear();
}

}  // namespace quorell::fake
