/*
 * Makes, stores and recognises the one header line that holds the hook secret. ensure() is the
 * entry for callers that need the file: it keeps a usable token, creates a missing file, and
 * otherwise replaces what is there. Whether a token is usable is decided by reading the file back
 * through parse(), so headerLine() and parse() must agree on the format. Failures come back as
 * text that starts with the path.
 */
#include "agent/hook_token.hpp"

#include <array>
#include <cerrno>
#include <system_error>
#include <variant>

#include "platform/base/atomic_file.hpp"
#include "platform/base/crypto.hpp"
#include "platform/base/private_file.hpp"
#include "platform/base/xdg_paths.hpp"

namespace quorell {

namespace {

constexpr mode_t kPrivateDirectoryMode = 0700;
constexpr mode_t kPrivateFileMode = 0600;

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool sameNameIgnoringCase(std::string_view text, std::string_view name) {
  if (text.size() != name.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(text[i]) != lower(name[i])) return false;
  }
  return true;
}

// A zero code becomes EIO, so a failure that left errno unset is never described as success.
std::string failure(const std::filesystem::path& path, int code) {
  return path.string() + ": " + std::error_code(code != 0 ? code : EIO, std::generic_category())
                                    .message();
}

bool holdsUsableToken(const std::filesystem::path& file) {
  auto text = readPrivateFile(file, HookToken::kFileLimit);
  return text && HookToken::parse(*text);
}

}  // namespace

std::filesystem::path HookToken::path() {
  return std::filesystem::absolute(configHome() / "quorell" / "claude-hook-token");
}

std::string HookToken::generate() {
  std::array<uint8_t, kHexDigits / 2> secret{};
  crypto::randomBytes(secret);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string token;
  token.reserve(kHexDigits);
  // Each byte gives two digits, high half first: 0xA7 becomes "a7", so 32 bytes fill exactly
  // kHexDigits characters.
  for (uint8_t byte : secret) {
    token.push_back(kDigits[byte >> 4]);
    token.push_back(kDigits[byte & 0x0F]);
  }
  secret.fill(0);
  return token;
}

std::string HookToken::headerLine(std::string_view token) {
  std::string line(kHeaderName);
  line += ": ";
  line += token;
  line += "\n";
  return line;
}

std::optional<std::string> HookToken::parse(std::string_view text) {
  // LF goes before CR, so a CRLF ending is removed whole; a second line break would stay and fail
  // the length check.
  if (text.ends_with('\n')) text.remove_suffix(1);
  if (text.ends_with('\r')) text.remove_suffix(1);
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos || !sameNameIgnoringCase(text.substr(0, colon), kHeaderName))
    return std::nullopt;
  std::string_view value = text.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  // Only leading blanks were skipped, so one trailing space makes 65 characters and the text is
  // refused.
  if (value.size() != kHexDigits) return std::nullopt;
  for (char c : value) {
    if (!isHexDigit(c)) return std::nullopt;
  }
  return std::string(value);
}

std::optional<std::string> HookToken::ensure(const std::filesystem::path& file) {
  const std::filesystem::path directory = file.parent_path();
  errno = 0;
  if (!makeDirectories(directory, kPrivateDirectoryMode)) return failure(directory, errno);
  if (holdsUsableToken(file)) return std::nullopt;

  // symlink_status does not follow links, so a dangling link counts as there and goes to the
  // replacement below. So does a path whose status cannot be read, as its type is not not_found.
  std::error_code error;
  const bool there = std::filesystem::symlink_status(file, error).type() !=
                     std::filesystem::file_type::not_found;
  if (!there) {
    auto made = createPrivateFileOnce(file, headerLine(generate()));
    if (auto* reason = std::get_if<std::error_code>(&made)) return failure(file, reason->value());
    // Someone else may have made it first; theirs is as good.
    if (std::get<PrivateFileCreation>(made) == PrivateFileCreation::created ||
        holdsUsableToken(file)) {
      return std::nullopt;
    }
  }
  // A token others could read may have been read: it is no secret any more.
  errno = 0;
  if (!replaceFileAtomically(file, headerLine(generate()), kPrivateFileMode)) {
    return failure(file, errno);
  }
  return std::nullopt;
}

}  // namespace quorell
