#include "platform/shell/kwin_scripting.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include <sdbus-c++/sdbus-c++.h>

#include "platform/dbus/bus_pump.hpp"

namespace quorell {
namespace {

constexpr const char* kScriptingObject = "/Scripting";
constexpr const char* kScriptingInterfaceName = "org.kde.kwin.Scripting";
constexpr const char* kScriptInterfaceName = "org.kde.kwin.Script";
constexpr auto kScriptingTimeout = std::chrono::milliseconds(2000);
constexpr uint64_t kScriptingMicroseconds =
    std::chrono::duration_cast<std::chrono::microseconds>(kScriptingTimeout).count();

}  // namespace

std::filesystem::path makeKWinScriptFolder(const char* prefix) {
  std::filesystem::path base = std::filesystem::temp_directory_path();
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
    std::error_code error;
    if (std::filesystem::is_directory(runtime, error)) base = runtime;
  }
  std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) return {};
  return pattern;
}

bool writeKWinScriptFile(const std::filesystem::path& file, const std::string& content) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  size_t written = 0;
  while (written < content.size()) {
    ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n <= 0) {
      ::close(fd);
      ::unlink(file.c_str());
      return false;
    }
    written += static_cast<size_t>(n);
  }
  return ::close(fd) == 0;
}

KWinScripting::KWinScripting(sdbus::IConnection& connection, BusPump& pump)
    : connection_(connection),
      pump_(pump),
      scripting_(sdbus_compat::createProxy(connection, kKWinService, kScriptingObject)) {}

KWinScripting::~KWinScripting() = default;

std::optional<int32_t> KWinScripting::load(const std::filesystem::path& file, const char* plugin) {
  int32_t id = -1;
  try {
    scripting_->callMethod("loadScript")
        .onInterface(kScriptingInterfaceName)
        .withTimeout(kScriptingTimeout)
        .withArguments(file.string(), std::string(plugin))
        .storeResultsTo(id);
  } catch (const sdbus::Error&) {
    id = -1;
  }
  pump_.kick();
  if (id < 0) return std::nullopt;
  return id;
}

bool KWinScripting::run(int32_t id) {
  const std::string paths[] = {std::string(kScriptingObject) + "/Script" + std::to_string(id),
                               "/" + std::to_string(id)};
  bool ran = false;
  for (const auto& path : paths) {
    try {
      auto script = sdbus_compat::createProxy(connection_, kKWinService, path);
      script->callMethod(sdbus_compat::createMethodCall(*script, kScriptInterfaceName, "run"),
                         kScriptingMicroseconds);
      ran = true;
      break;
    } catch (const sdbus::Error&) {
    }
  }
  if (!ran) {
    try {
      scripting_->callMethod(
          sdbus_compat::createMethodCall(*scripting_, kScriptingInterfaceName, "start"),
          kScriptingMicroseconds);
      ran = true;
    } catch (const sdbus::Error&) {
    }
  }
  pump_.kick();
  return ran;
}

void KWinScripting::unload(const char* plugin) {
  try {
    bool unloaded = false;
    scripting_->callMethod("unloadScript")
        .onInterface(kScriptingInterfaceName)
        .withTimeout(kScriptingTimeout)
        .withArguments(std::string(plugin))
        .storeResultsTo(unloaded);
  } catch (const sdbus::Error&) {
  }
  pump_.kick();
}

}  // namespace quorell
