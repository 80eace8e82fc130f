// Which of the two keychain stores took the latest write of the paired devices.
#pragma once

#include <filesystem>
#include <optional>

namespace quorell {

enum class KeyStore { secretService, file };

// One word in <directory>/keychain-store beside the file store ("secret-service" or "file"),
// replaced atomically and kept owner-only like the store itself.
class StoreMarker {
 public:
  explicit StoreMarker(std::filesystem::path directory);

  // nullopt when there is no marker or it holds anything else.
  std::optional<KeyStore> read() const;
  bool write(KeyStore store) const;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path directory_;
  std::filesystem::path path_;
};

}  // namespace quorell
