#include "platform/desktop/autostart_entry.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "platform/base/atomic_file.hpp"
#include "platform/base/xdg_paths.hpp"

namespace quorell {
namespace {

constexpr size_t kMaxEntrySize = 64 * 1024;

std::string trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// What failed, for the user: the file and the system's reason.
std::string failure(const std::filesystem::path& file, int error) {
  return file.string() + ": " + (error != 0 ? std::strerror(error) : "ошибка записи");
}

std::filesystem::path thisExecutable() {
  std::error_code error;
  std::string path = std::filesystem::read_symlink("/proc/self/exe", error).string();
  // A program replaced by an upgrade while it runs still starts from the same path next time.
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  return error ? std::filesystem::path("quorell") : std::filesystem::path(path);
}

}  // namespace

AutostartEntry::AutostartEntry(std::filesystem::path directory, std::filesystem::path program)
    : file_(std::move(directory) / kFileName), program_(std::move(program)) {}

AutostartEntry AutostartEntry::forThisProgram() {
  return AutostartEntry(configHome() / "autostart", thisExecutable());
}

bool AutostartEntry::isEnabled() const {
  const auto text = readWholeFile(file_, kMaxEntrySize);
  if (!text) return false;
  std::istringstream lines(*text);
  std::string line;
  bool inGroup = false;
  while (std::getline(lines, line)) {
    line = trim(line);
    if (line.starts_with('[')) {
      inGroup = line == "[Desktop Entry]";
      continue;
    }
    if (!inGroup || !line.starts_with("Hidden")) continue;
    const size_t equals = line.find('=');
    if (equals != std::string::npos && trim(line.substr(0, equals)) == "Hidden" &&
        trim(line.substr(equals + 1)) == "true") {
      return false;
    }
  }
  return true;
}

std::optional<std::string> AutostartEntry::registerItem() {
  errno = 0;
  if (!makeDirectories(file_.parent_path(), 0700)) return failure(file_.parent_path(), errno);
  errno = 0;
  if (!replaceFileAtomically(file_, entryText(program_), 0644)) return failure(file_, errno);
  return std::nullopt;
}

std::optional<std::string> AutostartEntry::unregisterItem() {
  if (::unlink(file_.c_str()) != 0 && errno != ENOENT) return failure(file_, errno);
  return std::nullopt;
}

std::string AutostartEntry::quoteExecArgument(const std::string& argument) {
  // Inside Exec's double quotes ", `, $ and \ are escaped with a backslash, and a percent sign
  // is doubled so it is not a field code.
  std::string exec = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') exec += '\\';
    if (c == '%') exec += '%';
    exec += c;
  }
  exec += '"';
  // The value as a whole is then a desktop-entry string, with escapes of its own.
  std::string value;
  for (char c : exec) {
    if (c == '\\') {
      value += "\\\\";
    } else if (c == '\n') {
      value += "\\n";
    } else {
      value += c;
    }
  }
  return value;
}

std::string AutostartEntry::entryText(const std::filesystem::path& program) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Quorell\n"
         "Exec=" + quoteExecArgument(program.string()) + "\n"
         "Icon=quorell\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

}  // namespace quorell
