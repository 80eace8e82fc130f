/*
 * Reads a regular file into a string of bounded size, handing back an error code at the first step
 * that fails.
 */
#include "platform/base/file_reading.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/base/unique_fd.hpp"

namespace quorell {

namespace {

std::error_code systemReason(int code) { return std::error_code(code, std::generic_category()); }

}  // namespace

std::variant<std::string, std::error_code> readFileOrReason(const std::filesystem::path& file,
                                                            size_t limit) {
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return systemReason(errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return systemReason(errno);
  // Type and size are taken from the open descriptor, so they describe the very file that is read
  // even if the name is replaced meanwhile.
  if (S_ISDIR(info.st_mode)) return systemReason(EISDIR);
  if (!S_ISREG(info.st_mode)) return systemReason(EINVAL);
  if (static_cast<uint64_t>(info.st_size) > limit) return systemReason(EFBIG);
  std::string content;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return systemReason(errno);
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
    // The size seen by fstat can be outdated if the file grows, so the limit is checked again on
    // what was really read.
    if (content.size() > limit) return systemReason(EFBIG);
  }
  return content;
}

}  // namespace quorell
