// In-test keychain and user-defaults stores.
#include "support/fake_stores.hpp"

namespace quorell::fake {

std::optional<Bytes> FakeKeychain::read(const std::string& service, const std::string& account) {
  std::lock_guard guard(lock_);
  log_.push_back("read " + service + "/" + account);
  auto it = items_.find({service, account});
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

bool FakeKeychain::write(const std::string& service, const std::string& account, ByteView data) {
  std::lock_guard guard(lock_);
  log_.push_back("write " + service + "/" + account);
  if (refuseWrites_) return false;
  items_[{service, account}] = Bytes(data.begin(), data.end());
  return true;
}

bool FakeKeychain::remove(const std::string& service, const std::string& account) {
  std::lock_guard guard(lock_);
  log_.push_back("remove " + service + "/" + account);
  items_.erase({service, account});
  return true;
}

void FakeKeychain::refuseWrites(bool refuse) {
  std::lock_guard guard(lock_);
  refuseWrites_ = refuse;
}

void FakeKeychain::put(const std::string& service, const std::string& account,
                       const std::string& text) {
  std::lock_guard guard(lock_);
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
  return log_;
}

void FakeKeychain::clearLog() {
  std::lock_guard guard(lock_);
  log_.clear();
}

std::optional<bool> FakeUserDefaults::boolean(const std::string& key) const {
  std::lock_guard guard(lock_);
  auto it = values_.find(key);
  if (it == values_.end() || !std::holds_alternative<bool>(it->second)) return std::nullopt;
  return std::get<bool>(it->second);
}

std::optional<std::string> FakeUserDefaults::text(const std::string& key) const {
  std::lock_guard guard(lock_);
  auto it = values_.find(key);
  if (it == values_.end() || !std::holds_alternative<std::string>(it->second)) return std::nullopt;
  return std::get<std::string>(it->second);
}

std::optional<Bytes> FakeUserDefaults::data(const std::string& key) const {
  std::lock_guard guard(lock_);
  auto it = values_.find(key);
  if (it == values_.end() || !std::holds_alternative<Bytes>(it->second)) return std::nullopt;
  return std::get<Bytes>(it->second);
}

bool FakeUserDefaults::has(const std::string& key) const {
  std::lock_guard guard(lock_);
  return values_.contains(key);
}

void FakeUserDefaults::setBoolean(const std::string& key, bool value) {
  std::lock_guard guard(lock_);
  values_[key] = value;
  ++writes_;
}

void FakeUserDefaults::setText(const std::string& key, const std::string& value) {
  std::lock_guard guard(lock_);
  values_[key] = value;
  ++writes_;
}

void FakeUserDefaults::setData(const std::string& key, ByteView value) {
  std::lock_guard guard(lock_);
  values_[key] = Bytes(value.begin(), value.end());
  ++writes_;
}

void FakeUserDefaults::remove(const std::string& key) {
  std::lock_guard guard(lock_);
  values_.erase(key);
  ++writes_;
}

size_t FakeUserDefaults::writes() const {
  std::lock_guard guard(lock_);
  return writes_;
}

}  // namespace quorell::fake
