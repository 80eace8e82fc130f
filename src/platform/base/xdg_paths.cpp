#include "platform/base/xdg_paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace quorell {

std::filesystem::path homeDirectory() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return "/";
}

// The XDG rules ignore relative values, so a stray "XDG_DATA_HOME=foo" cannot scatter files
// into whatever the current directory happens to be.
static std::filesystem::path xdgHome(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  if (value != nullptr && *value == '/') return value;
  return homeDirectory() / fallback;
}

std::filesystem::path configHome() { return xdgHome("XDG_CONFIG_HOME", ".config"); }

std::filesystem::path dataHome() { return xdgHome("XDG_DATA_HOME", ".local/share"); }

}  // namespace quorell
