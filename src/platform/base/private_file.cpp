/*
 * Creates small owner-only files, reads them back under strict checks and takes stamps that reveal
 * a change. Creation writes and syncs a temporary file, links it to the final name, removes the
 * temporary name and syncs the directory, in that order. fileStamp and readPrivateFile both build
 * their stamps with stampOf, so the two can be compared directly.
 */
#include "platform/base/private_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/base/unique_fd.hpp"

namespace quorell {

namespace {

constexpr mode_t kPrivateMode = 0600;

std::error_code lastErrno() { return std::error_code(errno, std::generic_category()); }

// 2 seconds and 5 nanoseconds give 2'000'000'005.
int64_t nanoseconds(const struct timespec& time) {
  return static_cast<int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

FileStamp stampOf(const struct stat& info) {
  return FileStamp{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino),
                   static_cast<uint32_t>(info.st_mode),
                   static_cast<int64_t>(info.st_size), nanoseconds(info.st_mtim),
                   nanoseconds(info.st_ctim)};
}

// write may accept only part of the data: if it takes 4 of 10 bytes, the next call starts at the
// fifth with 6 left. On false, errno still holds the reason for the caller.
bool writeEverything(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    content.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// A fresh private file beside `file`, named after it and starting with a dot.
std::variant<UniqueFd, std::error_code> createPrivateTemporary(const std::filesystem::path& file,
                                                               std::filesystem::path& temporary) {
  // The process id keeps processes apart and the counter keeps threads apart. A file left by an
  // earlier process with the same id costs one attempt, and the next number is tried.
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name = ".";
    name += file.filename().string();
    name += ".new-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
    temporary = file.parent_path() / name;
    // O_EXCL refuses any existing name, and the mode is given at creation, so there is no moment
    // when others could open the file.
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                       kPrivateMode));
    if (fd) return fd;
    if (errno != EEXIST) return lastErrno();
  }
  return std::error_code(EEXIST, std::generic_category());
}

}  // namespace

std::optional<FileStamp> fileStamp(const std::filesystem::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return std::nullopt;
  return stampOf(info);
}

std::variant<PrivateFileCreation, std::error_code> createPrivateFileOnce(
    const std::filesystem::path& file, std::string_view content) {
  std::filesystem::path temporary;
  auto made = createPrivateTemporary(file, temporary);
  if (auto* error = std::get_if<std::error_code>(&made)) return *error;
  UniqueFd fd = std::move(std::get<UniqueFd>(made));
  std::optional<std::error_code> failure;
  // The content is synced before the final name exists, so a failed write or sync means no link is
  // made.
  if (!writeEverything(fd.get(), content) || ::fsync(fd.get()) != 0) failure = lastErrno();
  // release gives up ownership so that the descriptor is not closed twice. An earlier failure is
  // kept over one from close.
  if (::close(fd.release()) != 0 && !failure) failure = lastErrno();
  // link() never replaces an existing name, so a file someone made first is kept.
  std::optional<PrivateFileCreation> outcome;
  if (!failure) {
    if (::link(temporary.c_str(), file.c_str()) == 0) {
      outcome = PrivateFileCreation::created;
    } else if (errno == EEXIST) {
      // The given content is dropped here, and nothing is checked about the file that holds the
      // name.
      outcome = PrivateFileCreation::alreadyThere;
    } else {
      failure = lastErrno();
    }
  }
  ::unlink(temporary.c_str());
  // The temporary name is gone by now on success and failure alike. Without a failure, outcome is
  // set, which the dereference at the end relies on.
  if (failure) return *failure;
  const std::filesystem::path directory = file.parent_path().empty() ? "." : file.parent_path();
  // Syncing the directory helps the new name survive a crash. It is best effort: the file already
  // exists, so an error here does not change the result.
  UniqueFd directoryFd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directoryFd) ::fsync(directoryFd.get());
  return *outcome;
}

std::optional<std::string> readPrivateFile(const std::filesystem::path& file, size_t limit,
                                           FileStamp* stamp) {
  // A symbolic link as the last path component is refused here, whereas fileStamp follows it.
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return std::nullopt;
  struct stat info {};
  // The checks use the open descriptor, so swapping the name afterwards does not change what is
  // read. 077 covers all group and other bits: 0600 leaves 0 and passes, 0640 leaves 040 and
  // fails.
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
      (info.st_mode & 077) != 0 || static_cast<uint64_t>(info.st_size) > limit) {
    return std::nullopt;
  }
  std::string content;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
    if (content.size() > limit) return std::nullopt;
  }
  // The stamp dates from before the reading, so a write that lands meanwhile is not hidden behind
  // a newer stamp.
  if (stamp) *stamp = stampOf(info);
  return content;
}

}  // namespace quorell
