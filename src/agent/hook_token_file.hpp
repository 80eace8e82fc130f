// The receiver's view of the hook token file: read when a hook request arrives, kept while the
// file stays the same, read again once it changed.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "platform/base/private_file.hpp"

namespace quorell {

class HookTokenFile {
 public:
  explicit HookTokenFile(std::filesystem::path file) : file_(std::move(file)) {}

  // The token the file holds now; nullopt while it is missing, not private to this user or
  // holds no token, so that no hook request is heard then. Callable from any thread.
  std::optional<std::string> current();

 private:
  std::mutex lock_;
  const std::filesystem::path file_;
  std::optional<FileStamp> stamp_;  // of the version `token_` was read from
  std::optional<std::string> token_;
};

}  // namespace quorell
