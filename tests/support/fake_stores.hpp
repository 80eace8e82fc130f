// Small in-test keychain and user-defaults stores that record what was done to them.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/keychain.hpp"
#include "platform/user_defaults.hpp"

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

class FakeUserDefaults final : public UserDefaults {
 public:
  std::optional<bool> boolean(const std::string& key) const override;
  std::optional<std::string> text(const std::string& key) const override;
  std::optional<Bytes> data(const std::string& key) const override;
  bool has(const std::string& key) const override;

  void setBoolean(const std::string& key, bool value) override;
  void setText(const std::string& key, const std::string& value) override;
  void setData(const std::string& key, ByteView value) override;
  void remove(const std::string& key) override;

  size_t writes() const;

 private:
  using Value = std::variant<bool, std::string, Bytes>;
  mutable std::mutex lock_;
  std::map<std::string, Value> values_;
  size_t writes_ = 0;
};

}  // namespace quorell::fake
