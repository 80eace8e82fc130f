// Reads arbitrary bytes as the coding agent's settings file, then installs and removes the hooks
// in memory and checks that both are idempotent and serialise.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "agent/claude_hooks.hpp"

namespace {

using quorell::ClaudeHooks;

const std::string& settingsFile() {
  static const std::string path = [] {
    char pattern[] = "/tmp/claude-settings-fuzz-XXXXXX";
    const char* home = ::mkdtemp(pattern);
    if (home == nullptr) __builtin_trap();
    ::setenv("HOME", home, 1);
    std::filesystem::create_directories(ClaudeHooks::settingsPath().parent_path());
    return ClaudeHooks::settingsPath().string();
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = settingsFile();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  auto read = ClaudeHooks::readSettings();
  auto* settings = std::get_if<ClaudeHooks::Settings>(&read);
  if (settings == nullptr) return 0;
  if (!settings->is_object()) __builtin_trap();

  const auto installed = ClaudeHooks::installOurs(*settings);
  if (!ClaudeHooks::isInstalled(installed)) __builtin_trap();
  if (ClaudeHooks::installOurs(installed) != installed) __builtin_trap();
  const auto removed = ClaudeHooks::removeOurs(installed);
  if (ClaudeHooks::isInstalled(removed)) __builtin_trap();
  if (ClaudeHooks::removeOurs(removed) != removed) __builtin_trap();

  // What would be written must read back as the same object.
  const std::string text = installed.dump(2);
  if (ClaudeHooks::Settings::parse(text) != installed) __builtin_trap();
  return 0;
}
