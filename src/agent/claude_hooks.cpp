#include "agent/claude_hooks.hpp"

#include <array>
#include <cerrno>
#include <exception>
#include <system_error>

#include "agent/agent_hook.hpp"
#include "agent/json_shape.hpp"
#include "platform/base/atomic_file.hpp"
#include "platform/base/xdg_paths.hpp"

namespace quorell {

namespace {

using Json = nlohmann::json;

constexpr const char* kHooksKey = "hooks";
constexpr std::array<const char*, 2> kEvents = {"PermissionRequest", "Stop"};
// Far above any real settings file; a bigger one is not read (and so never overwritten).
constexpr size_t kReadLimit = 16 * 1024 * 1024;
constexpr std::filesystem::perms kNewFileMode = std::filesystem::perms(0644);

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
  Json hook{
      {"type", "command"}, {"command", ClaudeHooks::kCommand}, {"timeout", ClaudeHooks::kTimeout}};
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

}  // namespace

std::string ClaudeHooks::description(Failure failure) {
  switch (failure) {
    case Failure::unreadable:
      break;
  }
  return "Не удалось прочитать ~/.claude/settings.json: файл не похож на JSON.";
}

std::filesystem::path ClaudeHooks::settingsPath() {
  return homeDirectory() / ".claude" / "settings.json";
}

std::filesystem::path ClaudeHooks::backupPath() {
  std::filesystem::path path = settingsPath();
  path += kBackupExtension;
  return path;
}

std::variant<ClaudeHooks::Settings, ClaudeHooks::Failure> ClaudeHooks::readSettings() {
  const std::filesystem::path path = settingsPath();
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  // Only a file that is not there counts as empty settings: one that is there but cannot be
  // read must not be replaced by a file holding nothing but the hooks.
  if (status.type() == std::filesystem::file_type::not_found) return Json::object();
  auto content = readWholeFile(path, kReadLimit);
  if (!content) return Failure::unreadable;
  if (content->empty()) return Json::object();
  if (!jsonNestingWithin(*content, kMaxJsonNesting)) return Failure::unreadable;
  try {
    Json parsed = Json::parse(*content, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_object()) return parsed;
  } catch (const std::exception&) {
  }
  return Failure::unreadable;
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
  const std::filesystem::path path = settingsPath();
  const std::filesystem::path directory = path.parent_path();
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  if (error) return describe(directory, error);

  // The backup keeps the file as it was before this program first wrote it.
  const std::filesystem::path backup = backupPath();
  const bool haveFile = std::filesystem::exists(path, error);
  if (error) return describe(path, error);
  const bool haveBackup = std::filesystem::exists(backup, error);
  if (error) return describe(backup, error);
  if (haveFile && !haveBackup) {
    errno = 0;
    auto original = readWholeFile(path, kReadLimit);
    if (!original) return describe(path, lastError());
    errno = 0;
    if (!replaceFileAtomically(backup, *original, fileMode(path))) {
      return describe(backup, lastError());
    }
  }

  std::string text;
  try {
    text = settings.dump(2) + "\n";
  } catch (const std::exception& failure) {
    return path.string() + ": " + failure.what();
  }
  errno = 0;
  if (!replaceFileAtomically(path, text, fileMode(path))) return describe(path, lastError());
  return std::nullopt;
}

ClaudeHooks::Outcome ClaudeHooks::apply(bool enabled) {
  Outcome outcome;
  auto read = readSettings();
  if (auto* failure = std::get_if<Failure>(&read)) {
    outcome.problem = description(*failure);
  } else {
    Settings& settings = std::get<Settings>(read);
    outcome.problem =
        writeSettings(enabled ? installOurs(std::move(settings)) : removeOurs(std::move(settings)));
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
        if (hookIsOurs(hook) && hook.value("command", std::string()) != kCommand) return true;
      }
    }
  }
  return false;
}

std::optional<std::string> ClaudeHooks::updateOutdated() {
  auto read = readSettings();
  auto* settings = std::get_if<Settings>(&read);
  if (!settings || !isOutdated(*settings)) return std::nullopt;
  return writeSettings(installOurs(std::move(*settings)));
}

bool ClaudeHooks::installedNow() {
  auto read = readSettings();
  auto* settings = std::get_if<Settings>(&read);
  return settings != nullptr && isInstalled(*settings);
}

}  // namespace quorell
