#include "platform/base/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

namespace quorell {

std::variant<FileLock, std::error_code> FileLock::acquire(const std::filesystem::path& lockFile) {
  // Read and write, so that the lock also works where flock is emulated with record locks.
  UniqueFd fd(::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return std::error_code(errno, std::generic_category());
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return std::error_code(errno, std::generic_category());
  }
  return FileLock(std::move(fd));
}

}  // namespace quorell
