// The running program's unit and the installed application's entry, read on every question.
#include "platform/desktop/system_application_identity.hpp"

#include <algorithm>

#include "platform/base/atomic_file.hpp"
#include "platform/desktop/desktop_entries.hpp"

namespace quorell {
namespace {

// A cgroup line is a path of a few unit names; anything longer is not one.
constexpr size_t kCgroupLimit = 64 * 1024;

}  // namespace

SystemApplicationIdentity::SystemApplicationIdentity(
    std::vector<std::filesystem::path> applicationDirectories, std::filesystem::path procRoot)
    : directories_(std::move(applicationDirectories)), procRoot_(std::move(procRoot)) {}

std::optional<std::string> SystemApplicationIdentity::processCgroup(int32_t processID) const {
  if (processID <= 0) return std::nullopt;
  return readWholeFile(procRoot_ / std::to_string(processID) / "cgroup", kCgroupLimit);
}

std::optional<ApplicationEntryFacts> SystemApplicationIdentity::entryFacts(
    const std::string& entryID) const {
  const auto entry = DesktopEntries(directories_).byIdDirectly(entryID);
  if (!entry) return std::nullopt;
  ApplicationEntryFacts facts;
  facts.execArguments = DesktopEntries::execArguments(entry->exec);
  facts.tryExec = entry->tryExec;
  facts.startupWMClass = entry->startupWMClass;
  facts.name = entry->name;
  facts.terminalEmulator = std::find(entry->categories.begin(), entry->categories.end(),
                                     "TerminalEmulator") != entry->categories.end();
  return facts;
}

ApplicationIdentity& systemApplicationIdentity() {
  static SystemApplicationIdentity identity(DesktopEntries::defaultDirectories());
  return identity;
}

}  // namespace quorell
