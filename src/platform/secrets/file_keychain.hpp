// Secret items in an owner-only file, for desktops where no Secret Service answers.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/keychain.hpp"

namespace quorell {

// All items live in <directory>/keychain.json as {"<service>": {"<account>": "<Base64>"}}.
// The directory is kept at mode 0700 and the file at 0600 (looser modes found on disk are
// tightened); each write replaces the file atomically. The file is read afresh on every call,
// so several instances (or processes) over one directory see each other's writes.
class FileKeychain final : public Keychain {
 public:
  using Items = std::map<std::pair<std::string, std::string>, Bytes>;

  // `directory` defaults to defaultDirectory().
  explicit FileKeychain(std::optional<std::filesystem::path> directory = std::nullopt);
  FileKeychain(const FileKeychain&) = delete;
  FileKeychain& operator=(const FileKeychain&) = delete;

  // $XDG_DATA_HOME/quorell (or ~/.local/share/quorell).
  static std::filesystem::path defaultDirectory();
  const std::filesystem::path& path() const { return path_; }

  std::optional<Bytes> read(const std::string& service, const std::string& account) override;
  bool write(const std::string& service, const std::string& account, ByteView data) override;
  bool remove(const std::string& service, const std::string& account) override;

  // The file's form; decode gives nullopt when the text is not a JSON object and leaves out
  // entries of any other form.
  static std::optional<Items> decode(std::string_view fileText);
  static std::string encode(const Items& items);

 private:
  bool prepareDirectory() const;
  // nullopt: the file exists but cannot be read or decoded.
  std::optional<Items> load() const;
  bool store(const Items& items) const;

  std::filesystem::path directory_;
  std::filesystem::path path_;
  std::mutex lock_;
};

}  // namespace quorell
