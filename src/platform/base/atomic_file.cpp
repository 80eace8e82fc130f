#include "platform/base/atomic_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>

namespace quorell {

bool makeDirectories(const std::filesystem::path& directory, mode_t mode) {
  struct stat info {};
  if (::stat(directory.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
  std::filesystem::path parent = directory.parent_path();
  if (!parent.empty() && parent != directory && !makeDirectories(parent, mode)) return false;
  if (::mkdir(directory.c_str(), mode) == 0) return true;
  // Someone else may have made it in the meantime.
  return errno == EEXIST && ::stat(directory.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

static bool writeAll(int fd, std::string_view content) {
  while (!content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    content.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Opens a fresh, exclusively created file next to `file`; its name starts with a dot and the
// target's name, so a leftover from a crash is recognisable. A name taken by a leftover of an
// earlier process with the same id is skipped.
static int createTemporary(const std::filesystem::path& file, mode_t mode,
                           std::filesystem::path& temporary) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 16; ++attempt) {
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".tmp-%d-%u", static_cast<int>(::getpid()),
                  counter.fetch_add(1));
    std::string name = ".";
    name += file.filename().string();
    name += suffix;
    temporary = file.parent_path() / name;
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// A process killed while saving leaves its temporary file behind; without a sweep they would
// pile up with every crash. The first save of a file in each process removes those of
// processes that are gone (a leftover whose process id was taken again waits for a later run).
static void removeLeftovers(const std::filesystem::path& file) {
  static std::mutex lock;
  static std::set<std::filesystem::path> swept;
  {
    std::lock_guard<std::mutex> guard(lock);
    if (!swept.insert(file).second) return;
  }
  std::string prefix = ".";
  prefix += file.filename().string();
  prefix += ".tmp-";
  const std::filesystem::path directory = file.parent_path().empty() ? "." : file.parent_path();
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
    const std::string name = entry.path().filename().string();
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    char* end = nullptr;
    const long pid = std::strtol(name.c_str() + prefix.size(), &end, 10);
    if (end == name.c_str() + prefix.size() || *end != '-' || pid <= 0) continue;
    if (pid == ::getpid() || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    ::unlink(entry.path().c_str());
  }
}

bool replaceFileAtomically(const std::filesystem::path& file, std::string_view content,
                           mode_t mode) {
  removeLeftovers(file);
  std::filesystem::path temporary;
  int fd = createTemporary(file, mode, temporary);
  if (fd < 0) return false;
  bool ok = writeAll(fd, content) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(temporary.c_str(), file.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  // The rename itself is only durable once the directory entry is on disk.
  std::filesystem::path directory = file.parent_path().empty() ? "." : file.parent_path();
  int dirFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return true;
}

std::optional<std::string> readWholeFile(const std::filesystem::path& file, size_t limit) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> result;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
      static_cast<uint64_t>(info.st_size) <= limit) {
    std::string content;
    char buffer[8192];
    bool ok = true;
    for (;;) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ok = false;
      if (n <= 0) break;
      content.append(buffer, static_cast<size_t>(n));
      if (content.size() > limit) {
        ok = false;
        break;
      }
    }
    if (ok) result = std::move(content);
  }
  ::close(fd);
  return result;
}

}  // namespace quorell
