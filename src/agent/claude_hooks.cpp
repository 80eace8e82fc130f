#include "agent/claude_hooks.hpp"

#include <array>
#include <cerrno>
#include <exception>
#include <system_error>

#include "agent/agent_hook.hpp"
#include "agent/hook_token.hpp"
#include "agent/json_shape.hpp"
#include "platform/base/atomic_file.hpp"
#include "platform/base/file_lock.hpp"
#include "platform/base/file_reading.hpp"
#include "platform/base/xdg_paths.hpp"

namespace quorell {

namespace {

using Json = nlohmann::json;

constexpr const char* kHooksKey = "hooks";
constexpr std::array<const char*, 2> kEvents = {"PermissionRequest", "Stop"};
// Far above any real settings file; a bigger one is not read (and so never overwritten).
constexpr size_t kReadLimit = 16 * 1024 * 1024;
constexpr std::filesystem::perms kNewFileMode = std::filesystem::perms(0644);
// As many links as the system itself follows before it gives up.
constexpr int kMaxLinkHops = 40;

bool hookIsOurs(const Json& hook) {
  auto command = hook.find("command");
  return command != hook.end() && command->is_string() &&
         command->get_ref<const std::string&>().find(ClaudeHooks::kEndpoint) != std::string::npos;
}

bool groupIsOurs(const Json& group) {
  auto hooks = group.find(kHooksKey);
  if (hooks == group.end() || !isArrayOfObjects(*hooks)) return false;
  for (const Json& hook : *hooks) {
    if (hookIsOurs(hook)) return true;
  }
  return false;
}

Json ourGroup(bool withMatcher) {
  Json hook{{"type", "command"},
            {"command", ClaudeHooks::command()},
            {"timeout", ClaudeHooks::kTimeout}};
  Json group{{kHooksKey, Json::array({hook})}};
  if (withMatcher) group["matcher"] = "*";
  return group;
}

std::string describe(const std::filesystem::path& path, std::error_code error) {
  return path.string() + ": " + error.message();
}

// The reason the last platform file call failed, never "success".
std::error_code lastError() {
  return std::error_code(errno != 0 ? errno : EIO, std::generic_category());
}

// The permission bits to give the new file: the old file's, or the usual ones for a new file.
mode_t fileMode(const std::filesystem::path& path) {
  std::error_code error;
  auto status = std::filesystem::status(path, error);
  if (error || !std::filesystem::is_regular_file(status)) return static_cast<mode_t>(kNewFileMode);
  return static_cast<mode_t>(status.permissions() & std::filesystem::perms::mask);
}

// A word the shell passes on as it is, in double quotes (a wrapping shell line may use single
// quotes of its own).
std::string shellQuoted(const std::string& word) {
  std::string quoted = "\"";
  for (char c : word) {
    if (c == '"' || c == '\\' || c == '$' || c == '`') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

ClaudeHooks::Failure unreadable(const std::filesystem::path& path, std::error_code reason) {
  return {ClaudeHooks::Failure::Kind::unreadable, path, reason};
}

// The settings in the file `target` (no link).
std::variant<Json, ClaudeHooks::Failure> readSettingsAt(const std::filesystem::path& target) {
  std::error_code error;
  const auto status = std::filesystem::status(target, error);
  // Only a file that is not there counts as empty settings: one that is there but cannot be
  // read must not be replaced by a file holding nothing but the hooks.
  if (status.type() == std::filesystem::file_type::not_found) return Json::object();
  auto content = readFileOrReason(target, kReadLimit);
  if (auto* reason = std::get_if<std::error_code>(&content)) return unreadable(target, *reason);
  const std::string& text = std::get<std::string>(content);
  if (text.empty()) return Json::object();
  const ClaudeHooks::Failure notJson{ClaudeHooks::Failure::Kind::notJson, target, {}};
  if (!jsonNestingWithin(text, kMaxJsonNesting)) return notJson;
  try {
    Json parsed = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_object()) return parsed;
  } catch (const std::exception&) {
  }
  return notJson;
}

// Makes the directories a write needs: ~/.claude for the backup, and the target's own, which a
// link may put elsewhere.
std::optional<std::string> makeDirectoriesFor(const std::filesystem::path& target) {
  for (const std::filesystem::path& directory :
       {ClaudeHooks::settingsPath().parent_path(), target.parent_path()}) {
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error) return describe(directory, error);
  }
  return std::nullopt;
}

std::optional<std::string> writeSettingsAt(const std::filesystem::path& target,
                                           const Json& settings) {
  if (auto problem = makeDirectoriesFor(target)) return problem;
  std::error_code error;

  // The backup keeps the file as it was before this program first wrote it. It stays where it
  // always was, beside the settings path: a link's target may be a file that a dotfile manager
  // keeps under version control, where a stray copy would not belong.
  const std::filesystem::path backup = ClaudeHooks::backupPath();
  const bool haveFile = std::filesystem::exists(target, error);
  if (error) return describe(target, error);
  const bool haveBackup = std::filesystem::exists(backup, error);
  if (error) return describe(backup, error);
  if (haveFile && !haveBackup) {
    errno = 0;
    auto original = readWholeFile(target, kReadLimit);
    if (!original) return describe(target, lastError());
    errno = 0;
    if (!replaceFileAtomically(backup, *original, fileMode(target))) {
      return describe(backup, lastError());
    }
  }

  std::string text;
  try {
    text = settings.dump(2) + "\n";
  } catch (const std::exception& failure) {
    return target.string() + ": " + failure.what();
  }
  // The target is replaced, not the link, so the link stays and names the new file.
  errno = 0;
  if (!replaceFileAtomically(target, text, fileMode(target))) return describe(target, lastError());
  return std::nullopt;
}

// The settings file's final target, with the lock beside it held while this lives.
struct LockedSettings {
  std::filesystem::path target;
  FileLock lock;
};

std::variant<LockedSettings, std::string> lockSettings() {
  auto target = ClaudeHooks::settingsTarget();
  if (auto* failure = std::get_if<ClaudeHooks::Failure>(&target)) {
    return ClaudeHooks::description(*failure);
  }
  const std::filesystem::path file = std::get<std::filesystem::path>(target);
  if (auto problem = makeDirectoriesFor(file)) return *problem;
  const std::filesystem::path lockFile = ClaudeHooks::lockPath(file);
  auto lock = FileLock::acquire(lockFile);
  if (auto* error = std::get_if<std::error_code>(&lock)) return describe(lockFile, *error);
  return LockedSettings{file, std::move(std::get<FileLock>(lock))};
}

}  // namespace

std::string ClaudeHooks::description(const Failure& failure) {
  switch (failure.kind) {
    case Failure::Kind::unreadable:
      return "Не удалось прочитать " + failure.path.string() + ": " + failure.reason.message() +
             ".";
    case Failure::Kind::notJson:
      break;
  }
  return "Не удалось прочитать ~/.claude/settings.json: файл не похож на JSON. "
         "Файл оставлен без изменений.";
}

std::string ClaudeHooks::command() {
  std::string tokenArgument = "@";
  tokenArgument += HookToken::path().string();
  std::string command = "curl -s -m 115 -H \"Content-Type: application/json\" -H ";
  command += shellQuoted(tokenArgument);
  command += " --data-binary @- http://127.0.0.1:47800/claude-hook || true";
  return command;
}

std::filesystem::path ClaudeHooks::settingsPath() {
  return homeDirectory() / ".claude" / "settings.json";
}

std::filesystem::path ClaudeHooks::backupPath() {
  std::filesystem::path path = settingsPath();
  path += kBackupExtension;
  return path;
}

std::filesystem::path ClaudeHooks::lockPath(const std::filesystem::path& target) {
  std::string name = ".";
  name += target.filename().string();
  name += kLockSuffix;
  return target.parent_path() / name;
}

std::variant<std::filesystem::path, ClaudeHooks::Failure> ClaudeHooks::settingsTarget() {
  std::filesystem::path path = settingsPath();
  for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
    std::error_code error;
    const auto status = std::filesystem::symlink_status(path, error);
    if (status.type() == std::filesystem::file_type::not_found) return path;
    if (error) return unreadable(path, error);
    if (status.type() != std::filesystem::file_type::symlink) return path;
    const std::filesystem::path next = std::filesystem::read_symlink(path, error);
    if (error) return unreadable(path, error);
    path = (next.is_absolute() ? next : path.parent_path() / next).lexically_normal();
  }
  return unreadable(settingsPath(), std::error_code(ELOOP, std::generic_category()));
}

std::variant<ClaudeHooks::Settings, ClaudeHooks::Failure> ClaudeHooks::readSettings() {
  auto target = settingsTarget();
  if (auto* failure = std::get_if<Failure>(&target)) return *failure;
  return readSettingsAt(std::get<std::filesystem::path>(target));
}

bool ClaudeHooks::isInstalled(const Settings& settings) {
  if (!settings.is_object()) return false;
  auto hooks = settings.find(kHooksKey);
  if (hooks == settings.end() || !hooks->is_object()) return false;
  for (const char* event : kEvents) {
    auto groups = hooks->find(event);
    if (groups == hooks->end() || !isArrayOfObjects(*groups)) return false;
    bool ours = false;
    for (const Json& group : *groups) ours = ours || groupIsOurs(group);
    if (!ours) return false;
  }
  return true;
}

ClaudeHooks::Settings ClaudeHooks::removeOurs(Settings settings) {
  if (!settings.is_object()) return settings;
  auto hooks = settings.find(kHooksKey);
  if (hooks == settings.end() || !hooks->is_object()) return settings;
  for (auto event = hooks->begin(); event != hooks->end();) {
    if (!isArrayOfObjects(*event)) {
      ++event;
      continue;
    }
    Json kept = Json::array();
    for (Json& group : *event) {
      if (!groupIsOurs(group)) kept.push_back(std::move(group));
    }
    if (kept.empty()) {
      event = hooks->erase(event);
    } else {
      *event = std::move(kept);
      ++event;
    }
  }
  if (hooks->empty()) settings.erase(hooks);
  return settings;
}

ClaudeHooks::Settings ClaudeHooks::installOurs(Settings settings) {
  Json result = removeOurs(std::move(settings));
  if (!result.is_object()) result = Json::object();
  Json hooks = Json::object();
  if (auto found = result.find(kHooksKey); found != result.end() && found->is_object()) {
    hooks = std::move(*found);
  }
  for (const char* event : kEvents) {
    Json groups = Json::array();
    if (auto found = hooks.find(event); found != hooks.end() && isArrayOfObjects(*found)) {
      groups = std::move(*found);
    }
    groups.push_back(ourGroup(std::string_view(event) == "PermissionRequest"));
    hooks[event] = std::move(groups);
  }
  result[kHooksKey] = std::move(hooks);
  return result;
}

std::optional<std::string> ClaudeHooks::writeSettings(const Settings& settings) {
  auto target = settingsTarget();
  if (auto* failure = std::get_if<Failure>(&target)) return description(*failure);
  return writeSettingsAt(std::get<std::filesystem::path>(target), settings);
}

std::optional<std::string> ClaudeHooks::edit(const std::function<Settings(Settings)>& change) {
  auto locked = lockSettings();
  if (auto* problem = std::get_if<std::string>(&locked)) return *problem;
  const std::filesystem::path& target = std::get<LockedSettings>(locked).target;
  auto read = readSettingsAt(target);
  if (auto* failure = std::get_if<Failure>(&read)) return description(*failure);
  return writeSettingsAt(target, change(std::move(std::get<Settings>(read))));
}

ClaudeHooks::Outcome ClaudeHooks::apply(bool enabled) {
  Outcome outcome;
  // The token first: hooks must never stand in the file without the secret they send.
  if (enabled) outcome.problem = HookToken::ensure(HookToken::path());
  if (!outcome.problem) {
    outcome.problem = edit([enabled](Settings settings) {
      return enabled ? installOurs(std::move(settings)) : removeOurs(std::move(settings));
    });
  }
  outcome.installed = installedNow();
  return outcome;
}

bool ClaudeHooks::isOutdated(const Settings& settings) {
  if (!isInstalled(settings)) return false;
  for (const auto& [event, groups] : settings.at(kHooksKey).items()) {
    if (!isArrayOfObjects(groups)) continue;
    for (const Json& group : groups) {
      auto hooks = group.find(kHooksKey);
      if (hooks == group.end() || !isArrayOfObjects(*hooks)) continue;
      for (const Json& hook : *hooks) {
        if (hookIsOurs(hook) && hook.value("command", std::string()) != command()) return true;
      }
    }
  }
  return false;
}

std::optional<std::string> ClaudeHooks::updateOutdated() {
  // A look without the lock first: a start-up with no hooks installed creates nothing.
  auto read = readSettings();
  auto* settings = std::get_if<Settings>(&read);
  if (!settings || !isInstalled(*settings)) return std::nullopt;
  if (auto problem = HookToken::ensure(HookToken::path())) return problem;
  if (!isOutdated(*settings)) return std::nullopt;
  return edit([](Settings current) {
    return isOutdated(current) ? installOurs(std::move(current)) : current;
  });
}

bool ClaudeHooks::installedNow() {
  auto read = readSettings();
  auto* settings = std::get_if<Settings>(&read);
  return settings != nullptr && isInstalled(*settings);
}

}  // namespace quorell
