// Small in-test keychain and user-defaults stores that record what was done to them.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/doubles/memory_user_defaults.hpp"
#include "platform/keychain.hpp"

namespace quorell::fake {

// Items by (service, account). Every call is logged as "read|write|remove service/account".
class FakeKeychain final : public Keychain {
 public:
  std::optional<Bytes> read(const std::string& service, const std::string& account) override;
  bool write(const std::string& service, const std::string& account, ByteView data) override;
  bool remove(const std::string& service, const std::string& account) override;

  // While set, writes are refused and leave the item as it was.
  void refuseWrites(bool refuse);
  // Direct access for arranging and inspecting stored text.
  void put(const std::string& service, const std::string& account, const std::string& text);
  std::optional<std::string> text(const std::string& service, const std::string& account) const;
  std::vector<std::string> log() const;
  void clearLog();

 private:
  mutable std::mutex lock_;
  std::map<std::pair<std::string, std::string>, Bytes> items_;
  std::vector<std::string> log_;
  bool refuseWrites_ = false;
};

// The memory store, counting every change made to it.
class FakeUserDefaults final : public UserDefaults {
 public:
  std::optional<bool> boolean(const std::string& key) const override { return store_.boolean(key); }
  std::optional<std::string> text(const std::string& key) const override { return store_.text(key); }
  std::optional<Bytes> data(const std::string& key) const override { return store_.data(key); }
  bool has(const std::string& key) const override { return store_.has(key); }

  void setBoolean(const std::string& key, bool value) override { counted().setBoolean(key, value); }
  void setText(const std::string& key, const std::string& value) override {
    counted().setText(key, value);
  }
  void setData(const std::string& key, ByteView value) override { counted().setData(key, value); }
  void remove(const std::string& key) override { counted().remove(key); }

  size_t writes() const { return writes_; }

 private:
  MemoryUserDefaults& counted() {
    ++writes_;
    return store_;
  }
  MemoryUserDefaults store_;
  std::atomic<size_t> writes_{0};
};

}  // namespace quorell::fake
