#include "platform/secrets/file_keychain.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "platform/base/atomic_file.hpp"
#include "platform/base/xdg_paths.hpp"

namespace quorell {

namespace {

constexpr size_t kMaxFileSize = 16 * 1024 * 1024;
constexpr mode_t kDirectoryMode = 0700;
constexpr mode_t kFileMode = 0600;

// Takes group and other permissions away from an existing directory or regular file; a
// missing path or a symbolic link is left alone.
void tighten(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return;
  if (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode)) return;
  if ((info.st_mode & 077) != 0) ::chmod(path.c_str(), info.st_mode & 07700);
}

}  // namespace

FileKeychain::FileKeychain(std::optional<std::filesystem::path> directory)
    : directory_(directory.value_or(defaultDirectory())), path_(directory_ / "keychain.json") {
  tighten(directory_);
  tighten(path_);
}

std::filesystem::path FileKeychain::defaultDirectory() { return dataHome() / "quorell"; }

std::optional<FileKeychain::Items> FileKeychain::decode(std::string_view fileText) {
  nlohmann::json root = nlohmann::json::parse(fileText, nullptr, /*allow_exceptions=*/false);
  if (!root.is_object()) return std::nullopt;
  Items items;
  for (const auto& [service, accounts] : root.items()) {
    if (!accounts.is_object()) continue;
    for (const auto& [account, base64] : accounts.items()) {
      Bytes data;
      if (base64.is_string() && base64Decode(base64.get_ref<const std::string&>(), data)) {
        items.emplace(std::pair{service, account}, std::move(data));
      }
    }
  }
  return items;
}

std::string FileKeychain::encode(const Items& items) {
  nlohmann::json root = nlohmann::json::object();
  for (const auto& [key, data] : items) root[key.first][key.second] = base64Encode(data);
  return root.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

bool FileKeychain::prepareDirectory() const {
  if (!makeDirectories(directory_, kDirectoryMode)) return false;
  tighten(directory_);
  return true;
}

std::optional<FileKeychain::Items> FileKeychain::load() const {
  struct stat info {};
  if (::lstat(path_.c_str(), &info) != 0 && errno == ENOENT) return Items{};
  auto text = readWholeFile(path_, kMaxFileSize);
  if (!text) return std::nullopt;
  return decode(*text);
}

bool FileKeychain::store(const Items& items) const {
  return prepareDirectory() && replaceFileAtomically(path_, encode(items), kFileMode);
}

std::optional<Bytes> FileKeychain::read(const std::string& service, const std::string& account) {
  std::lock_guard guard(lock_);
  auto items = load();
  if (!items) return std::nullopt;
  auto it = items->find({service, account});
  if (it == items->end()) return std::nullopt;
  return std::move(it->second);
}

bool FileKeychain::write(const std::string& service, const std::string& account, ByteView data) {
  std::lock_guard guard(lock_);
  // A damaged file holds nothing that can be read back, so it is replaced by a file that
  // holds just this item.
  Items items = load().value_or(Items{});
  items[{service, account}] = Bytes(data.begin(), data.end());
  return store(items);
}

bool FileKeychain::remove(const std::string& service, const std::string& account) {
  std::lock_guard guard(lock_);
  auto items = load();
  // Nothing can be read from a damaged file, so the item is already gone for every reader.
  if (!items || items->erase({service, account}) == 0) return true;
  return store(*items);
}

}  // namespace quorell
