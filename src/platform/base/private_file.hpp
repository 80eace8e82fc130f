// Small files only their owner may read (secrets such as the hook token): made once with the
// private mode from the start, and read only while they are still private.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

namespace quorell {

// What tells one version of a file from the next without reading it: a replaced file has
// another inode, a rewritten one another size or change time, a re-permitted one another mode.
struct FileStamp {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint32_t mode = 0;
  int64_t size = 0;
  int64_t modifiedNanoseconds = 0;
  int64_t changedNanoseconds = 0;
  bool operator==(const FileStamp&) const = default;
};

// The stamp of `file` (links followed); nullopt when it cannot be looked at.
std::optional<FileStamp> fileStamp(const std::filesystem::path& file);

enum class PrivateFileCreation { created, alreadyThere };

// Creates `file` with `content` and mode 0600 unless something already has that name. A reader
// never sees it partly written: the content goes to a private temporary file beside it, which
// is then linked under the final name only if that name is free. The reason on failure.
std::variant<PrivateFileCreation, std::error_code> createPrivateFileOnce(
    const std::filesystem::path& file, std::string_view content);

// The contents of `file` when it is a regular file of at most `limit` bytes, owned by this
// process's user and neither readable nor writable by anyone else; nullopt otherwise. `stamp`,
// when given, receives the stamp of what was read.
std::optional<std::string> readPrivateFile(const std::filesystem::path& file, size_t limit,
                                           FileStamp* stamp = nullptr);

}  // namespace quorell
