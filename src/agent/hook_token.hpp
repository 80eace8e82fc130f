// The secret that tells the coding agent's hook command from anything else that can post to
// the loopback (a web page in a browser here, another program). It lives in a private file of
// this program's configuration directory, never in the agent's settings: the hook command
// sends the file's one header line as it is, and the receiver compares it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorell {

class HookToken {
 public:
  static constexpr std::string_view kHeaderName = "X-Quorell-Token";
  static constexpr size_t kHexDigits = 64;  // 32 random bytes
  // Far above one header line; a bigger file is no token file.
  static constexpr size_t kFileLimit = 4096;

  // $XDG_CONFIG_HOME/quorell/claude-hook-token, as an absolute path (the hook command names it).
  static std::filesystem::path path();

  // Makes sure `file` holds a usable token: one already there is kept (every installed hook
  // command and the receiver share it); a missing one is made with a new secret, and one that
  // is not private to this user or holds no token is replaced by a new secret. The
  // description of what failed, if anything.
  static std::optional<std::string> ensure(const std::filesystem::path& file);

  // The token of a file's text: one line "X-Quorell-Token: " and 64 hex digits (the name in any
  // case, an optional CR or LF at the end); nullopt for anything else.
  static std::optional<std::string> parse(std::string_view text);
  // The file's text for `token`.
  static std::string headerLine(std::string_view token);
  // A new token from the system's secure random source.
  static std::string generate();
};

}  // namespace quorell
