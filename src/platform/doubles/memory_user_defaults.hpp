// User defaults held in memory only (tests, benchmarks and runs that must not persist).
#pragma once

#include <map>
#include <mutex>
#include <variant>

#include "platform/user_defaults.hpp"

namespace quorell {

// One map serves all the types, so a key holds one value of one type at a time. After setBoolean
// and then setText on the same key, boolean gives nullopt, text gives the string and has is still
// true.
class MemoryUserDefaults final : public UserDefaults {
 public:
  std::optional<bool> boolean(const std::string& key) const override { return get<bool>(key); }
  std::optional<std::string> text(const std::string& key) const override {
    return get<std::string>(key);
  }
  std::optional<Bytes> data(const std::string& key) const override { return get<Bytes>(key); }
  bool has(const std::string& key) const override {
    std::lock_guard guard(lock_);
    return values_.count(key) != 0;
  }
  void setBoolean(const std::string& key, bool value) override { set(key, value); }
  void setText(const std::string& key, const std::string& value) override { set(key, value); }
  void setData(const std::string& key, ByteView value) override {
    set(key, Bytes(value.begin(), value.end()));
  }
  void remove(const std::string& key) override {
    std::lock_guard guard(lock_);
    values_.erase(key);
  }

 private:
  using Value = std::variant<bool, std::string, Bytes>;
  template <typename T>
  std::optional<T> get(const std::string& key) const {
    // The lock is held until the result has been copied out of the map, so a later set or remove
    // cannot disturb what the caller received.
    std::lock_guard guard(lock_);
    auto it = values_.find(key);
    // The type is checked first because std::get throws on another alternative; a mismatch reads
    // like an absent key.
    if (it == values_.end() || !std::holds_alternative<T>(it->second)) return std::nullopt;
    return std::get<T>(it->second);
  }
  void set(const std::string& key, Value value) {
    std::lock_guard guard(lock_);
    values_[key] = std::move(value);
  }

  mutable std::mutex lock_;
  std::map<std::string, Value> values_;
};

}  // namespace quorell
