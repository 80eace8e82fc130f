// User defaults of one domain kept as a JSON file under the user's configuration directory.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/user_defaults.hpp"

namespace quorell {

// The file <directory>/<domain>.json holds one JSON object mapping each key to its value:
// a boolean is a JSON boolean, text a JSON string, and data the object
// {"type": "data", "base64": "<standard Base64>"} so that it never reads back as text.
// The file is read once at construction; every change rewrites it atomically. A missing,
// unreadable or damaged file reads as empty and stays untouched until the next change.
class JsonUserDefaults final : public UserDefaults {
 public:
  using Value = std::variant<bool, std::string, Bytes>;
  using Values = std::map<std::string, Value>;

  // `directory` defaults to defaultDirectory(); it is created (owner-only) at the first write.
  explicit JsonUserDefaults(std::string domain,
                            std::optional<std::filesystem::path> directory = std::nullopt);
  JsonUserDefaults(const JsonUserDefaults&) = delete;
  JsonUserDefaults& operator=(const JsonUserDefaults&) = delete;

  // $XDG_CONFIG_HOME/quorell (or ~/.config/quorell).
  static std::filesystem::path defaultDirectory();
  const std::filesystem::path& path() const { return path_; }

  std::optional<bool> boolean(const std::string& key) const override;
  std::optional<std::string> text(const std::string& key) const override;
  std::optional<Bytes> data(const std::string& key) const override;
  bool has(const std::string& key) const override;

  void setBoolean(const std::string& key, bool value) override;
  void setText(const std::string& key, const std::string& value) override;
  void setData(const std::string& key, ByteView value) override;
  void remove(const std::string& key) override;

  // The file's form. decode gives nullopt for anything but a JSON object; entries of an
  // unknown form are left out.
  static std::optional<Values> decode(std::string_view fileText);
  static std::string encode(const Values& values);

 private:
  template <typename T>
  std::optional<T> get(const std::string& key) const;
  void set(const std::string& key, Value value);
  void save();  // called with lock_ held, so writes reach the file in the order they were made

  std::filesystem::path path_;
  mutable std::mutex lock_;
  Values values_;
};

}  // namespace quorell
