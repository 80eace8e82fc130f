// The installer's tasks (helper words and shell commands), the privileged run and its failure
// texts, and making the running server load the devices.
#include "devices/driver_installer.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/base/text.hpp"

namespace quorell {
namespace {

// Puts the sound server's drop-in file in place or removes it through the privileged runner, then
// brings the running server into line. layout picks the paths for the current server, and the task
// builders turn them into a shell command plus, for the standard places, helper words.
// runPrivileged maps the outcome to a Failure or none. Only after success does
// applyToRunningServer touch the loaded modules; installAndWait adds a wait until the feed device
// appears or goes.
std::optional<std::string> readFile(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A read error part way would otherwise pass off a shortened file as the whole content.
  if (in.bad()) return std::nullopt;
  return bytes;
}

// A server's system drop-in as the helper knows it, under the word that names the server.
struct HelperPlace {
  const char* server;
  std::string_view directory;
  std::string_view installed;
  std::string_view former;
  std::string_view resource;
};

constexpr HelperPlace kHelperPlaces[] = {
    {"pulseaudio", VirtualMicDriver::kPulseDropInDirectory, VirtualMicDriver::kPulseDropIn,
     VirtualMicDriver::kFormerPulseDropIn, VirtualMicDriver::kPulseResource},
    {"pipewire", VirtualMicDriver::kPipeWireDropInDirectory, VirtualMicDriver::kPipeWireDropIn,
     VirtualMicDriver::kFormerPipeWireDropIn, VirtualMicDriver::kPipeWireResource},
};

// The helper's place whose files `files` names, or none (a temporary root, say).
const HelperPlace* helperPlaceOf(const DriverInstaller::Layout& files) {
  for (const auto& place : kHelperPlaces) {
    const std::filesystem::path directory{std::string(place.directory)};
    // The helper is told only a server word, never a path, so a layout differing in any of the
    // three paths must not be matched to it.
    if (files.directory.lexically_normal() == directory &&
        files.installed.lexically_normal() == directory / place.installed &&
        files.former.lexically_normal() == directory / place.former) {
      return &place;
    }
  }
  return nullptr;
}

}  // namespace

std::string DriverInstaller::Failure::description() const {
  return kind == Kind::notBundled ? std::string(kNotBundled) : message;
}

// Inside single quotes the shell treats everything literally except the quote itself. That one is
// written by closing the quotes, adding an escaped quote and opening them again: a'b becomes
// 'a'\''b'.
std::string DriverInstaller::shellQuote(std::string_view text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += "'";
  return quoted;
}

DriverInstaller::Layout DriverInstaller::layout() const {
  // Every kind other than pipewire, including none, gets the PulseAudio paths.
  const bool pipewire = server_.kind() == SoundServer::Kind::pipewire;
  Layout layout;
  layout.directory = pipewire ? paths_.pipewireDirectory : paths_.pulseDirectory;
  layout.installed = layout.directory / (pipewire ? VirtualMicDriver::kPipeWireDropIn
                                                  : VirtualMicDriver::kPulseDropIn);
  layout.former = layout.directory / (pipewire ? VirtualMicDriver::kFormerPipeWireDropIn
                                               : VirtualMicDriver::kFormerPulseDropIn);
  if (paths_.resources) {
    auto bundled = *paths_.resources / (pipewire ? VirtualMicDriver::kPipeWireResource
                                                 : VirtualMicDriver::kPulseResource);
    std::error_code error;
    // bundled is set only when the file is there, so install and needsUpdate can take an empty
    // value as nothing to copy.
    if (std::filesystem::is_regular_file(bundled, error)) layout.bundled = std::move(bundled);
  }
  return layout;
}

bool DriverInstaller::needsUpdate() const {
  const Layout files = layout();
  std::error_code error;
  // A drop-in that was never installed is not an update, and without a bundled file there is
  // nothing to compare with.
  if (!std::filesystem::exists(files.installed, error) || !files.bundled) return false;
  // A file that cannot be read counts as absent: two absent files are equal.
  return readFile(files.installed) != readFile(*files.bundled);
}

// The steps are joined with && so that the first failure ends the command and its status reaches
// runPrivileged. The old target is removed before copying, so cp creates a new file instead of
// writing through a link left there. The former drop-in goes in the same step. Callers check
// bundled first; an empty one would leave cp without a source.
std::string DriverInstaller::installCommand(const Layout& files) const {
  const std::string target = shellQuote(files.installed.string());
  return "/bin/mkdir -p " + shellQuote(files.directory.string()) + " && /bin/rm -f " + target +
         " " + shellQuote(files.former.string()) + " && /bin/cp " +
         shellQuote(files.bundled.value_or(std::filesystem::path()).string()) + " " + target +
         " && /bin/chown " + shellQuote(paths_.owner) + " " + target + " && /bin/chmod 644 " +
         target;
}

// With -f a file that is already gone is no error, so removing twice still succeeds.
std::string DriverInstaller::uninstallCommand(const Layout& files) const {
  return "/bin/rm -f " + shellQuote(files.installed.string()) + " " +
         shellQuote(files.former.string());
}

PrivilegedRunner::Task DriverInstaller::installTask(const Layout& files) const {
  PrivilegedRunner::Task task{{}, installCommand(files)};
  const HelperPlace* place = helperPlaceOf(files);
  // A build run from its tree bundles its own drop-in, which the helper would not copy.
  if (place && paths_.owner == "root:root" && files.bundled &&
      files.bundled->lexically_normal() ==
          std::filesystem::path(kPackagedResources) / place->resource) {
    // The shell command stays in the task beside these words; a layout that fails the test above
    // carries the command alone.
    task.helperArguments = {kHelperSubcommand, "install", place->server};
  }
  return task;
}

PrivilegedRunner::Task DriverInstaller::uninstallTask(const Layout& files) const {
  PrivilegedRunner::Task task{{}, uninstallCommand(files)};
  // Removal copies nothing, so neither the owner nor the bundled file matters here, only the
  // paths.
  if (const HelperPlace* place = helperPlaceOf(files)) {
    task.helperArguments = {kHelperSubcommand, "remove", place->server};
  }
  return task;
}

std::optional<DriverInstaller::Failure> DriverInstaller::install() {
  const Layout files = layout();
  if (!files.bundled) return Failure::notBundled();
  // A failed run returns before the server is touched, so its loaded modules stay as they were.
  if (auto failure = runPrivileged(installTask(files))) return failure;
  applyToRunningServer(true);
  return std::nullopt;
}

std::optional<DriverInstaller::Failure> DriverInstaller::uninstall() {
  if (auto failure = runPrivileged(uninstallTask(layout()))) return failure;
  applyToRunningServer(false);
  return std::nullopt;
}

std::optional<DriverInstaller::Failure> DriverInstaller::runPrivileged(
    const PrivilegedRunner::Task& task) {
  const auto result = runner_.runTask(task);
  // No exit status means the command never ran, so the launch error is the only explanation there
  // is.
  if (!result.exitStatus) return Failure::launch(result.launchError);
  if (*result.exitStatus == 0) return std::nullopt;
  // The text is needed before judging the status: shells also use 127 for a command that was not
  // found, so 127 counts as a cancel only when the text says "dismissed".
  const std::string text = repairUtf8(result.standardError);
  // pkexec exits 126 when the user dismisses its prompt; some versions say so with 127.
  if (*result.exitStatus == 126 ||
      (*result.exitStatus == 127 && text.find("dismissed") != std::string::npos)) {
    return Failure::script(kCancelled);
  }
  if (text.empty()) return Failure::script(kFailedWithoutText);
  return Failure::script(text);
}

// Loaded modules are removed in both directions, so installing over an existing setup replaces the
// devices rather than adding a second pair.
void DriverInstaller::applyToRunningServer(bool load) {
  if (server_.kind() == SoundServer::Kind::none) return;
  // The microphone goes first: its master is the feed's monitor.
  std::optional<uint32_t> unloaded;
  for (const auto uid : {VirtualMicDriver::kMicUID, VirtualMicDriver::kFeedUID}) {
    const auto module = server_.moduleOwning(std::string(uid));
    // One module may own both devices. If both report module 12, the second pass finds it equal to
    // unloaded and skips it; with 12 and 13, both are unloaded.
    if (module && module != unloaded) {
      server_.unloadModule(*module);
      unloaded = module;
    }
  }
  if (!load) return;
  // The microphone is loaded only once the feed has been, because it takes its sound from the
  // feed's monitor.
  if (server_.loadModule(std::string(VirtualMicDriver::kFeedModule),
                         std::string(VirtualMicDriver::kFeedArguments))) {
    server_.loadModule(std::string(VirtualMicDriver::kMicModule),
                       std::string(VirtualMicDriver::kMicArguments));
  }
}

bool DriverInstaller::waitForFeed(bool present, const AudioDeviceCatalog& catalog,
                                  const Clock& clock, const std::function<void(double)>& sleep) {
  const uint64_t deadline =
      clock.uptimeNanoseconds() + static_cast<uint64_t>(kWaitSeconds * 1'000'000'000.0);
  for (;;) {
    // The catalog is asked before the deadline is tested, so there is at least one look, and one
    // more after the last sleep.
    if (catalog.deviceForUID(VirtualMicDriver::kFeedUID).has_value() == present) return true;
    if (clock.uptimeNanoseconds() >= deadline) return false;
    sleep(kPollSeconds);
  }
}

std::optional<std::string> DriverInstaller::installAndWait(
    bool uninstall, const AudioDeviceCatalog& catalog, const Clock& clock,
    const std::function<void(double)>& sleep) {
  // The parameter hides the method of the same name, hence the explicit this.
  const auto failure = uninstall ? this->uninstall() : install();
  if (failure) return failure->description();
  // Removal waits for the feed to go as well, but running out of time is reported only for an
  // install.
  if (!waitForFeed(!uninstall, catalog, clock, sleep) && !uninstall) return std::string(kNotShown);
  return std::nullopt;
}

}  // namespace quorell
