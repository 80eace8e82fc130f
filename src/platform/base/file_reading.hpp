// Reading a whole file when the reader must tell the user why it could not.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <system_error>
#include <variant>

namespace quorell {

// The contents of `file` (links followed), or why they cannot be had: the system's reason for
// an open or read that failed, "Is a directory" or another non-file, "File too large" beyond
// `limit` bytes.
std::variant<std::string, std::error_code> readFileOrReason(const std::filesystem::path& file,
                                                            size_t limit);

}  // namespace quorell
