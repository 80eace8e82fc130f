// An exclusive advisory lock between processes (and threads) that edit the same file.
#pragma once

#include <filesystem>
#include <system_error>
#include <variant>

#include "platform/base/unique_fd.hpp"

namespace quorell {

class FileLock {
 public:
  // Waits until this holder has the lock on `lockFile`, which is created (mode 0600) when it is
  // missing and never removed: removing it would let a late-comer lock a new file while an
  // earlier holder still holds the old one. The reason when the file cannot be opened.
  static std::variant<FileLock, std::error_code> acquire(const std::filesystem::path& lockFile);

  FileLock(FileLock&&) noexcept = default;
  FileLock& operator=(FileLock&&) noexcept = default;
  // Closing the descriptor releases the lock.
  ~FileLock() = default;

 private:
  explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace quorell
