// The coding agent's user settings file and this program's two hooks in it: reading, telling
// whether the hooks are there, adding and removing them, and writing the file back safely.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>

namespace quorell {

class ClaudeHooks {
 public:
  using Settings = nlohmann::json;

  enum class Failure { unreadable };
  static std::string description(Failure failure);

  // What a hook command must contain to be ours; it must match the HTTP receiver's port and path.
  static constexpr const char* kEndpoint = "127.0.0.1:47800/claude-hook";
  // The receiver hears only JSON posts (what a web page cannot send without asking first).
  static constexpr const char* kCommand =
      "curl -s -m 115 -H \"Content-Type: application/json\" --data-binary @- "
      "http://127.0.0.1:47800/claude-hook || true";
  static constexpr int kTimeout = 120;
  static constexpr const char* kBackupExtension = ".quorell-backup";

  // ~/.claude/settings.json, with the home directory taken from $HOME.
  static std::filesystem::path settingsPath();
  static std::filesystem::path backupPath();

  // The settings object; an empty object when the file does not exist or is empty.
  static std::variant<Settings, Failure> readSettings();
  static bool isInstalled(const Settings& settings);
  // Installed, but with a command of an earlier version.
  static bool isOutdated(const Settings& settings);
  static Settings removeOurs(Settings settings);
  static Settings installOurs(Settings settings);
  // Makes the directory, the one-time backup and replaces the file atomically; the error's
  // description on failure, with the file left as it was.
  static std::optional<std::string> writeSettings(const Settings& settings);

  // What switching the hooks on or off leaves for the user to see.
  struct Outcome {
    std::optional<std::string> problem;  // nullopt: the switch worked
    bool installed = false;              // read back from the file afterwards
    bool operator==(const Outcome&) const = default;
  };
  // Reads, installs or removes, writes, and reads back.
  static Outcome apply(bool enabled);
  // Whether the file holds both hooks now; false when it cannot be read.
  static bool installedNow();
  // Rewrites hooks installed by an earlier version with today's command; nothing when they are
  // current or not installed. The error's description when the file cannot be written.
  static std::optional<std::string> updateOutdated();
};

}  // namespace quorell
