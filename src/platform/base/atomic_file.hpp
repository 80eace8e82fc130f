// Whole-file reads and crash-safe replacement of the small state files the program keeps.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorell {

// Creates `directory` and any missing parents with `mode`; directories that exist keep their
// mode. False when it does not exist as a directory afterwards.
bool makeDirectories(const std::filesystem::path& directory, mode_t mode);

// Replaces `file` with `content` so that a reader (or a crash) sees the old file or the new
// one, never a mix: a temporary file in the same directory, created with `mode`, is written,
// flushed to disk and renamed over `file`. False (and `file` untouched) on any failure.
bool replaceFileAtomically(const std::filesystem::path& file, std::string_view content,
                           mode_t mode);

// The contents of a regular file of at most `limit` bytes; nullopt when it is missing,
// unreadable, not a regular file or larger.
std::optional<std::string> readWholeFile(const std::filesystem::path& file, size_t limit);

}  // namespace quorell
