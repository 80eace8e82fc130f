// The coding agent's user settings file and this program's two hooks in it: reading, telling
// whether the hooks are there, adding and removing them, and writing the file back safely.
#pragma once

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <system_error>
#include <variant>

namespace quorell {

class ClaudeHooks {
 public:
  using Settings = nlohmann::json;

  // Why the settings were not read. Either way the file is left as it is.
  struct Failure {
    enum class Kind {
      unreadable,  // the system would not give its bytes: `path` and `reason` say why
      notJson,     // its bytes are not a JSON object
    };
    Kind kind = Kind::notJson;
    std::filesystem::path path;  // the file (or link) that could not be read
    std::error_code reason;
    bool operator==(const Failure&) const = default;
  };
  static std::string description(const Failure& failure);

  // What a hook command must contain to be ours; it must match the HTTP receiver's port and path.
  static constexpr const char* kEndpoint = "127.0.0.1:47800/claude-hook";
  static constexpr int kTimeout = 120;
  static constexpr const char* kBackupExtension = ".quorell-backup";
  // Beside the settings file's final target: every edit of this program holds a lock on it.
  static constexpr const char* kLockSuffix = ".quorell-lock";

  // The hook command: posts its standard input as JSON (what a web page cannot send without
  // asking first) with the secret token's header line, read by curl from the token file
  // (HookToken::path()), so the secret itself never stands in the agent's settings.
  static std::string command();

  // ~/.claude/settings.json, with the home directory taken from $HOME. It may be a link (dotfile
  // managers make one): it is read and written through to its final target and stays a link.
  static std::filesystem::path settingsPath();
  static std::filesystem::path backupPath();
  // The file the settings path finally names, after following every link; itself when it is
  // no link or does not exist.
  static std::variant<std::filesystem::path, Failure> settingsTarget();
  static std::filesystem::path lockPath(const std::filesystem::path& target);

  // The settings object; an empty object when the file does not exist or is empty.
  static std::variant<Settings, Failure> readSettings();
  static bool isInstalled(const Settings& settings);
  // Installed, but with a command of an earlier version.
  static bool isOutdated(const Settings& settings);
  static Settings removeOurs(Settings settings);
  static Settings installOurs(Settings settings);
  // Makes the directory, the one-time backup and replaces the file's final target atomically;
  // the error's description on failure, with the file left as it was.
  static std::optional<std::string> writeSettings(const Settings& settings);

  // Reads the settings, changes them with `change` and writes them back while holding the lock,
  // so that concurrent edits by this program (the settings switch, `quorell hooks`) all land.
  // The description of what failed: nothing is written then.
  static std::optional<std::string> edit(const std::function<Settings(Settings)>& change);

  // What switching the hooks on or off leaves for the user to see.
  struct Outcome {
    std::optional<std::string> problem;  // nullopt: the switch worked
    bool installed = false;              // read back from the file afterwards
    bool operator==(const Outcome&) const = default;
  };
  // Reads, installs or removes, writes, and reads back. Installing also makes the token file
  // the hook command sends (kept when there is one).
  static Outcome apply(bool enabled);
  // Whether the file holds both hooks now; false when it cannot be read.
  static bool installedNow();
  // Rewrites hooks installed by an earlier version with today's command, and makes the token
  // file when hooks are installed without it; nothing when they are not installed. The error's
  // description when a file cannot be written.
  static std::optional<std::string> updateOutdated();
};

}  // namespace quorell
