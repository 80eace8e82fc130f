// Kills a process at random moments while it saves the settings file and the file keychain,
// again and again, and reads both files after every kill: each must parse and hold one whole
// saved record, never older than what was read after the previous kill. Usage:
//   store_crash_test DIRECTORY KILLS
// Prints how many kills there were and how many of them caught a save half-way (a temporary
// file was left behind), and fails on the first damaged or lost record.
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>

#include "platform/base/atomic_file.hpp"
#include "platform/base/json_user_defaults.hpp"
#include "platform/secrets/file_keychain.hpp"

namespace fs = std::filesystem;
using quorell::Bytes;
using quorell::FileKeychain;
using quorell::JsonUserDefaults;

namespace {

constexpr const char* kService = "Quorell";
constexpr const char* kAccount = "macDevices";
constexpr size_t kRecordSize = 24 * 1024;

// Generation `g` as a record: its number, then bytes that depend on it, so that a record
// pieced together from two saves does not read as either.
Bytes record(uint64_t g) {
  Bytes bytes(kRecordSize);
  for (size_t i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(g >> (8 * i));
  for (size_t i = 8; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>((g * 131 + i) % 251);
  return bytes;
}

// The generation a record holds; nullopt when it is not a whole record.
std::optional<uint64_t> generationOf(const Bytes& bytes) {
  if (bytes.size() != kRecordSize) return std::nullopt;
  uint64_t g = 0;
  for (size_t i = 0; i < 8; ++i) g |= static_cast<uint64_t>(bytes[i]) << (8 * i);
  if (bytes != record(g)) return std::nullopt;
  return g;
}

[[noreturn]] void saveForever(const fs::path& directory, uint64_t first) {
  JsonUserDefaults defaults("quorell", directory / "config");
  FileKeychain keychain(directory / "data");
  for (uint64_t g = first;; ++g) {
    defaults.setData("record", record(g));
    keychain.write(kService, kAccount, record(g));
  }
}

struct Seen {
  std::optional<uint64_t> settings;
  std::optional<uint64_t> keychain;
};

// Reads both files as the program would at its next start. `error` is set when a file exists
// but is damaged.
Seen readBack(const fs::path& directory, std::string& error) {
  Seen seen;
  const fs::path settingsFile = directory / "config" / "quorell.json";
  if (fs::exists(settingsFile)) {
    const auto text = quorell::readWholeFile(settingsFile, 1 << 20);
    const auto values = text ? JsonUserDefaults::decode(*text) : std::nullopt;
    const auto found = values ? values->find("record") : JsonUserDefaults::Values::iterator{};
    if (!values || found == values->end() || !std::holds_alternative<Bytes>(found->second) ||
        !(seen.settings = generationOf(std::get<Bytes>(found->second)))) {
      error = "the settings file is damaged";
      return seen;
    }
  }
  FileKeychain keychain(directory / "data");
  if (fs::exists(keychain.path())) {
    const auto bytes = keychain.read(kService, kAccount);
    if (!bytes || !(seen.keychain = generationOf(*bytes))) error = "the keychain file is damaged";
  }
  return seen;
}

size_t leftovers(const fs::path& directory) {
  size_t count = 0;
  for (const char* folder : {"config", "data"}) {
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(directory / folder, ignored)) {
      if (entry.path().filename().string().find(".tmp-") != std::string::npos) ++count;
    }
  }
  return count;
}

bool notOlder(const std::optional<uint64_t>& now, const std::optional<uint64_t>& before) {
  return !before || (now && *now >= *before);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: store_crash_test DIRECTORY KILLS\n");
    return 2;
  }
  const fs::path directory = argv[1];
  const long kills = std::strtol(argv[2], nullptr, 10);
  std::mt19937 random(std::random_device{}());
  // Up to 15 ms: long enough to cover several whole saves, each flushed to disk.
  std::uniform_int_distribution<long> delayNs(0, 15'000'000);
  Seen last;
  size_t midSave = 0;
  for (long kill = 1; kill <= kills; ++kill) {
    const uint64_t first = std::max(last.settings.value_or(0), last.keychain.value_or(0)) + 1;
    const size_t before = leftovers(directory);
    const pid_t child = ::fork();
    if (child < 0) {
      std::perror("fork");
      return 1;
    }
    if (child == 0) saveForever(directory, first);
    const timespec pause{0, delayNs(random)};
    ::nanosleep(&pause, nullptr);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL) {
      std::fprintf(stderr, "kill %ld: the saving process ended on its own (status %d)\n", kill,
                   status);
      return 1;
    }
    std::string error;
    const Seen seen = readBack(directory, error);
    if (!error.empty()) {
      std::fprintf(stderr, "kill %ld: %s\n", kill, error.c_str());
      return 1;
    }
    if (!notOlder(seen.settings, last.settings) || !notOlder(seen.keychain, last.keychain)) {
      std::fprintf(stderr, "kill %ld: a saved record went back or disappeared\n", kill);
      return 1;
    }
    last = seen;
    if (leftovers(directory) > before) ++midSave;
  }
  // One clean save after all the crashes: the temporary files the killed processes left are
  // gone with it.
  {
    const uint64_t g = std::max(last.settings.value_or(0), last.keychain.value_or(0)) + 1;
    JsonUserDefaults defaults("quorell", directory / "config");
    FileKeychain keychain(directory / "data");
    defaults.setData("record", record(g));
    keychain.write(kService, kAccount, record(g));
  }
  const size_t left = leftovers(directory);
  std::printf("%ld kills, %zu during a save, last records: settings %llu, keychain %llu; "
              "temporary files left after a clean save: %zu\n",
              kills, midSave, static_cast<unsigned long long>(last.settings.value_or(0)),
              static_cast<unsigned long long>(last.keychain.value_or(0)), left);
  return left == 0 ? 0 : 1;
}
