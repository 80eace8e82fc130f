/*
 * Turns a compositor's window report into a RunningApplication by trying the desktop entries in
 * turn: first the reported ID, then the window class, then the executable found through /proc. The
 * first match supplies the entry's ID. Without one, a well-formed reported ID or else the
 * executable's name stands in. Nothing is kept between calls.
 */
#include "platform/shell/window_identity.hpp"

#include <filesystem>

#include "platform/base/atomic_file.hpp"
#include "platform/base/text.hpp"

namespace quorell {
namespace {

constexpr size_t kLongestName = 256;

std::string withoutDesktopSuffix(std::string id) {
  constexpr std::string_view suffix = ".desktop";
  if (id.size() > suffix.size() && id.compare(id.size() - suffix.size(), suffix.size(), suffix) == 0) {
    // "org.kde.kate.desktop" goes from 20 bytes to 12, leaving "org.kde.kate". A bare ".desktop"
    // stays whole, and its leading dot then fails the ID check.
    id.resize(id.size() - suffix.size());
  }
  return id;
}

}  // namespace

bool looksLikeDesktopEntryID(const std::string& id) {
  if (id.empty() || id.size() > 255 || id.front() == '.') return false;
  for (char c : id) {
    // Ranges are spelled out so the locale has no say; a slash is refused, so no ID can hold a
    // path.
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-' || c == '+';
    if (!ok) return false;
  }
  return true;
}

std::optional<std::string> executableOfProcess(int32_t pid) {
  if (pid <= 0) return std::nullopt;
  const std::string base = "/proc/" + std::to_string(pid);
  std::error_code error;
  auto exe = std::filesystem::read_symlink(base + "/exe", error);
  if (!error && !exe.filename().empty()) return exe.filename().string();
  // The exe link is unreadable for some processes, such as another user's. The kernel cuts comm to
  // 15 bytes, so a longer name arrives shortened.
  auto comm = readWholeFile(base + "/comm", 256);
  if (comm && !comm->empty() && comm->back() == '\n') comm->pop_back();
  if (comm && !comm->empty() && looksLikeDesktopEntryID(*comm)) return comm;
  return std::nullopt;
}

RunningApplication identifyWindow(const DesktopEntries& entries, const WindowReport& report) {
  RunningApplication application;
  application.processIdentifier = report.pid > 0 ? report.pid : 0;
  application.isRegular = report.regular;
  const std::string id = withoutDesktopSuffix(report.applicationID);
  const std::string name = displayableLine(graphemePrefixWithinBytes(report.name, kLongestName));
  const std::string windowClass =
      displayableLine(graphemePrefixWithinBytes(report.windowClass, kLongestName));

  std::optional<DesktopEntry> entry;
  if (looksLikeDesktopEntryID(id)) entry = entries.byId(id);
  if (!entry && !windowClass.empty()) entry = entries.byWindowClass(windowClass, windowClass);
  std::optional<std::string> executable;
  if (!entry) {
    // Stays empty when an entry already matched; a pid of 0 gives nullopt.
    executable = executableOfProcess(application.processIdentifier);
    if (executable) entry = entries.byExecutable(*executable);
  }

  if (entry) {
    application.desktopEntryID = entry->id;
    // The compositor's name wins over the entry's.
    application.displayName = name.empty() ? entry->name : name;
    return application;
  }
  if (looksLikeDesktopEntryID(id)) {
    application.desktopEntryID = id;
  } else if (executable) {
    application.desktopEntryID = executable;
  }
  if (!name.empty()) {
    application.displayName = name;
  } else if (!windowClass.empty()) {
    application.displayName = windowClass;
  }
  return application;
}

}  // namespace quorell
