// The driver installer: its commands and quoting, run for real by /bin/sh into temporary
// folders; the failure texts; the byte-for-byte update check; the running server loading the
// devices; and the wait for the feed, in virtual time.
#include "devices/driver_installer.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "platform/base/resources_directory.hpp"
#include "platform/desktop/command_runner.hpp"
#include "platform/doubles/manual_clock.hpp"
#include "platform/doubles/memory_audio_system.hpp"
#include "platform/pulse/pulse_audio_system.hpp"
#include "support/pulse_fixture.hpp"
#include "support/temp_directory.hpp"

namespace quorell {
namespace {

namespace fs = std::filesystem;

// Reads raw characters, so whitespace and line ends are kept. A file that cannot be opened reads
// as an empty string.
std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Creates missing parent folders and replaces earlier contents. The temporary stream is closed at
// the end of the statement, so a shell command started next finds the bytes on disk.
void writeAll(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Answers every command with a scripted result and remembers the commands and tasks.
class ScriptedRunner final : public PrivilegedRunner {
 public:
  // Exit status, error output, launch error. The default is a silent success, so an installer
  // carries on as if the command had run although no file changed.
  Result result{0, "", ""};
  std::vector<std::string> commands;
  std::vector<Task> tasks;
  Result run(const std::string& command) override {
    commands.push_back(command);
    return result;
  }
  // Goes through run() as well, so the command log fills whichever entry point the installer uses.
  Result runTask(const Task& task) override {
    tasks.push_back(task);
    return run(task.shellCommand);
  }
};

// The current user and group: an unprivileged process may give its own file to itself, so the real
// chown succeeds without root.
std::string owner() { return std::to_string(::getuid()) + ":" + std::to_string(::getgid()); }

// A temporary root whose folder names hold every character a shell could trip over.
class InstallerTest : public ::testing::Test {
 protected:
  // The bundled drop-ins are written for both servers, but the two target folders are not created;
  // the install command has to make them. Tests adjust paths_ before building their installer.
  InstallerTest() {
    root_ = temp_.path() / "it's \"odd\" \\ $HOME `x` dir";
    resources_ = root_ / "app's resources";
    writeAll(resources_ / "pulse" / "quorell.pa", kPulseBytes);
    writeAll(resources_ / "pipewire" / "quorell.conf", kPipeWireBytes);
    paths_.pulseDirectory = root_ / "etc" / "pulse" / "default.pa.d";
    paths_.pipewireDirectory = root_ / "etc" / "pipewire" / "pipewire-pulse.conf.d";
    paths_.resources = resources_;
    paths_.owner = owner();
  }

  static constexpr const char* kPulseBytes = "load-module a\nload-module b\n";
  static constexpr const char* kPipeWireBytes = "pulse.cmd = [ ]\n";

  TempDirectory temp_;
  fs::path root_;
  fs::path resources_;
  DriverInstaller::Paths paths_;
  MemoryAudioSystem server_;
};

TEST(ShellQuote, GivesOneShellWordThatTheShellReadsBackUnchanged) {
  // Inside single quotes the shell treats everything literally except the single quote. That one
  // is written by closing the quotes, adding an escaped quote and opening them again: it's becomes
  // 'it' \' 's' joined together. An empty text still needs '' or the argument would vanish.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "''"},
      {"plain", "'plain'"},
      {"it's", "'it'\\''s'"},
      {"''", "''\\'''\\'''"},
      {"a \"b\" \\c $d `e`", "'a \"b\" \\c $d `e`'"},
  };
  for (const auto& [text, quoted] : cases) {
    EXPECT_EQ(DriverInstaller::shellQuote(text), quoted) << text;
    // The shell itself must see exactly one argument equal to the text.
    const std::string script = "set -- " + quoted + "; [ $# -eq 1 ] && printf %s \"$1\"";
    // popen() starts a shell of its own, so the script is read twice. Quoting it with shellQuote()
    // gets it through the outer shell and also tests quoting of already quoted text.
    FILE* pipe = ::popen(("/bin/sh -c " + DriverInstaller::shellQuote(script)).c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string echoed;
    char buffer[256];
    while (size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) echoed.append(buffer, got);
    // Collects the shell's exit status; it is zero only if the count test and printf both
    // succeeded.
    EXPECT_EQ(::pclose(pipe), 0) << text;
    EXPECT_EQ(echoed, text);
  }
}

TEST_F(InstallerTest, LayoutFollowsTheRunningServer) {
  ScriptedRunner runner;
  DriverInstaller installer(paths_, runner, server_);
  struct Case {
    SoundServer::Kind kind;
    fs::path directory;
    const char* installed;
    const char* former;
    fs::path bundled;
  };
  // Without a running server the PulseAudio layout is used, so installing still has a target
  // folder. The former name differs from the installed one only in the file name; both lie in the
  // same folder.
  const std::vector<Case> cases = {
      {SoundServer::Kind::pulseaudio, paths_.pulseDirectory, "quorell.pa", "pendarix.pa",
       resources_ / "pulse" / "quorell.pa"},
      {SoundServer::Kind::none, paths_.pulseDirectory, "quorell.pa", "pendarix.pa",
       resources_ / "pulse" / "quorell.pa"},
      {SoundServer::Kind::pipewire, paths_.pipewireDirectory, "quorell.conf", "pendarix.conf",
       resources_ / "pipewire" / "quorell.conf"},
  };
  for (const auto& c : cases) {
    // The same installer is asked after each change, so the layout must be worked out per call and
    // not fixed at construction.
    server_.setKind(c.kind);
    const auto layout = installer.layout();
    EXPECT_EQ(layout.directory, c.directory);
    EXPECT_EQ(layout.installed, c.directory / c.installed);
    EXPECT_EQ(layout.former, c.directory / c.former);
    EXPECT_EQ(layout.bundled, c.bundled);
  }
}

TEST_F(InstallerTest, BuildsTheInstallAndRemoveCommands) {
  ScriptedRunner runner;
  // A fixed owner keeps the expected text independent of whoever runs the tests.
  paths_.owner = "root:root";
  DriverInstaller installer(paths_, runner, server_);
  const DriverInstaller::Layout layout{
      "/etc/pulse/default.pa.d", "/etc/pulse/default.pa.d/quorell.pa",
      "/etc/pulse/default.pa.d/pendarix.pa", "/opt/Q's app/resources/pulse/quorell.pa"};
  // The steps are joined with &&, so a failed one stops the rest and its status reaches the
  // installer. rm -f accepts missing files and comes before cp, so the copy is a new file instead
  // of a write into the old one or through a link. Owner and mode come last because they need the
  // copy to exist.
  EXPECT_EQ(installer.installCommand(layout),
            "/bin/mkdir -p '/etc/pulse/default.pa.d' && /bin/rm -f "
            "'/etc/pulse/default.pa.d/quorell.pa' '/etc/pulse/default.pa.d/pendarix.pa' && "
            "/bin/cp '/opt/Q'\\''s app/resources/pulse/quorell.pa' "
            "'/etc/pulse/default.pa.d/quorell.pa' && /bin/chown 'root:root' "
            "'/etc/pulse/default.pa.d/quorell.pa' && /bin/chmod 644 "
            "'/etc/pulse/default.pa.d/quorell.pa'");
  // Both the current and the former name are deleted, but the folder stays, since it belongs to
  // the sound server's configuration.
  EXPECT_EQ(installer.uninstallCommand(layout),
            "/bin/rm -f '/etc/pulse/default.pa.d/quorell.pa' "
            "'/etc/pulse/default.pa.d/pendarix.pa'");
}

// The helper only knows the system's drop-in folders, copies only the installed package's own
// drop-in and gives it to root; anything else keeps to the shell command alone.
TEST_F(InstallerTest, TasksCarryTheHelpersWordsOnlyForTheSystemsOwnFiles) {
  ScriptedRunner runner;
  const fs::path pulse = "/etc/pulse/default.pa.d";
  const fs::path pipewire = "/etc/pipewire/pipewire-pulse.conf.d";
  const fs::path packaged = "/usr/share/quorell/resources";
  using Words = std::vector<std::string>;
  struct Case {
    const char* what;
    DriverInstaller::Layout layout;
    std::string owner;
    Words install;
    Words remove;
  };
  // Installing gets helper words only when folder, bundled file and owner all fit; the later rows
  // break one of these at a time. Removal copies nothing, so the bundled file and the owner do not
  // matter there, only the folder. The path with ".." matches because it normalises to
  // /usr/share/quorell/resources/pulse/quorell.pa.
  const std::vector<Case> cases = {
      {"PulseAudio, package installed",
       {pulse, pulse / "quorell.pa", pulse / "pendarix.pa", packaged / "pulse/quorell.pa"},
       "root:root",
       {"mic", "install", "pulseaudio"},
       {"mic", "remove", "pulseaudio"}},
      {"PipeWire, package installed",
       {pipewire, pipewire / "quorell.conf", pipewire / "pendarix.conf",
        packaged / "pipewire/quorell.conf"},
       "root:root",
       {"mic", "install", "pipewire"},
       {"mic", "remove", "pipewire"}},
      {"the program's own path spelt with ..",
       {pulse, pulse / "quorell.pa", pulse / "pendarix.pa",
        "/usr/bin/../share/quorell/resources/pulse/quorell.pa"},
       "root:root",
       {"mic", "install", "pulseaudio"},
       {"mic", "remove", "pulseaudio"}},
      {"a build run from its tree bundles another drop-in",
       {pulse, pulse / "quorell.pa", pulse / "pendarix.pa",
        "/src/quorell/resources/pulse/quorell.pa"},
       "root:root",
       {},
       {"mic", "remove", "pulseaudio"}},
      {"the PipeWire file from PulseAudio's resource",
       {pipewire, pipewire / "quorell.conf", pipewire / "pendarix.conf",
        packaged / "pulse/quorell.pa"},
       "root:root",
       {},
       {"mic", "remove", "pipewire"}},
      {"another owner",
       {pulse, pulse / "quorell.pa", pulse / "pendarix.pa", packaged / "pulse/quorell.pa"},
       "1000:1000",
       {},
       {"mic", "remove", "pulseaudio"}},
      {"another folder",
       {"/tmp/pulse", "/tmp/pulse/quorell.pa", "/tmp/pulse/pendarix.pa",
        packaged / "pulse/quorell.pa"},
       "root:root",
       {},
       {}},
  };
  for (const auto& c : cases) {
    paths_.owner = c.owner;
    // The server's kind is never changed here, yet both "pulseaudio" and "pipewire" are expected:
    // the words follow from the layout, not from the running server.
    DriverInstaller installer(paths_, runner, server_);
    // The whole task is compared, so the shell command must be present even when there are helper
    // words; empty words leave it as the only way to do the job.
    EXPECT_EQ(installer.installTask(c.layout),
              (PrivilegedRunner::Task{c.install, installer.installCommand(c.layout)}))
        << c.what;
    EXPECT_EQ(installer.uninstallTask(c.layout),
              (PrivilegedRunner::Task{c.remove, installer.uninstallCommand(c.layout)}))
        << c.what;
  }
}

TEST_F(InstallerTest, InstallAndRemovalHandTheirTasksToTheRunner) {
  ScriptedRunner runner;
  DriverInstaller installer(paths_, runner, server_);
  const auto layout = installer.layout();
  EXPECT_EQ(installer.install(), std::nullopt);
  EXPECT_EQ(installer.uninstall(), std::nullopt);
  // The expected tasks come from the same builders the previous test checks in detail. What
  // matters here is that each call hands over exactly one task, in call order.
  EXPECT_EQ(runner.tasks, (std::vector<PrivilegedRunner::Task>{installer.installTask(layout),
                                                               installer.uninstallTask(layout)}));
}

TEST_F(InstallerTest, InstallCopiesThroughTheShellAndRemovesTheFormerDropIn) {
  CommandRunner shell = CommandRunner::shell();
  // Both rounds share one temporary root; the two kinds use different folders, so neither sees the
  // other's files.
  for (const auto kind : {SoundServer::Kind::pulseaudio, SoundServer::Kind::pipewire}) {
    server_.setKind(kind);
    DriverInstaller installer(paths_, shell, server_);
    const auto layout = installer.layout();
    writeAll(layout.former, "old product\n");
    EXPECT_EQ(installer.install(), std::nullopt);
    EXPECT_EQ(readAll(layout.installed), readAll(*layout.bundled));
    EXPECT_FALSE(fs::exists(layout.former));
    // The command sets the mode explicitly, so it does not depend on the umask or on the mode of
    // the bundled file.
    EXPECT_EQ(TempDirectory::mode(layout.installed), 0644);
    // Listing the folder proves more than checking the file: no former drop-in and no leftover
    // copy lies beside it, which matters because sound servers read every drop-in with a fitting
    // name.
    EXPECT_EQ(TempDirectory::entries(layout.directory),
              std::vector<std::string>{layout.installed.filename().string()});

    // Installing again is the update: the copy is replaced.
    writeAll(layout.installed, "stale\n");
    EXPECT_EQ(installer.install(), std::nullopt);
    EXPECT_EQ(readAll(layout.installed), readAll(*layout.bundled));

    // Installing has already deleted the former drop-in, so it is put back to show that removal
    // clears both names by itself.
    writeAll(layout.former, "old product\n");
    EXPECT_EQ(installer.uninstall(), std::nullopt);
    EXPECT_TRUE(TempDirectory::entries(layout.directory).empty());
    EXPECT_EQ(installer.uninstall(), std::nullopt) << "removing nothing is not an error";
  }
}

TEST_F(InstallerTest, NothingBundledFailsBeforeAnyCommand) {
  ScriptedRunner runner;
  // A resources folder that lacks the drop-in. Further down the folder itself is unset, and both
  // must give the same failure.
  paths_.resources = temp_.path() / "empty";
  DriverInstaller installer(paths_, runner, server_);
  const auto failure = installer.install();
  // Stops here if there is no failure, since the lines below dereference the optional.
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->kind, DriverInstaller::Failure::Kind::notBundled);
  EXPECT_EQ(failure->description(),
            "В приложении нет драйвера микрофона. Пересоберите Quorell.");
  paths_.resources.reset();
  DriverInstaller without(paths_, runner, server_);
  EXPECT_EQ(without.install(), failure);
  // The missing file is noticed before the runner is called, so no password prompt appears for an
  // install that cannot work, and the server is left alone.
  EXPECT_TRUE(runner.commands.empty());
  EXPECT_TRUE(server_.loadedModules().empty());
}

TEST_F(InstallerTest, FailuresOfThePrivilegedRunBecomeTheirTexts) {
  struct Case {
    const char* what;
    PrivilegedRunner::Result result;
    std::optional<DriverInstaller::Failure> expected;
  };
  using F = DriverInstaller::Failure;
  // The exit status decides first: zero is success even with text on the error output, and no
  // status at all means the runner never started. pkexec ends with 126 when its prompt is
  // dismissed and with 127 when authorization fails, but a dismissal can also arrive as 127, so
  // its text is checked as well. Other failures pass on the error output, or a general sentence if
  // it is empty. The byte 0xFF cannot occur in UTF-8 and becomes U+FFFD, three bytes long.
  const std::vector<Case> cases = {
      {"success", {0, "warning on stderr\n", ""}, std::nullopt},
      {"prompt dismissed", {126, "", ""}, F::script("Установка отменена.")},
      {"dismissed, older pkexec",
       {127, "Error executing command as another user: Request dismissed\n", ""},
       F::script("Установка отменена.")},
      {"not authorized",
       {127, "Error executing command as another user: Not authorized\n", ""},
       F::script("Error executing command as another user: Not authorized\n")},
      {"failed silently", {1, "", ""}, F::script("Не удалось установить микрофон.")},
      {"failed with text",
       {1, "/bin/cp: cannot stat 'x': No such file\n", ""},
       F::script("/bin/cp: cannot stat 'x': No such file\n")},
      {"invalid UTF-8 is repaired", {1, "bad \xff byte", ""}, F::script("bad \xEF\xBF\xBD byte")},
      {"runner missing",
       {std::nullopt, "", "No such file or directory"},
       F::launch("No such file or directory")},
  };
  for (const auto& c : cases) {
    ScriptedRunner runner;
    runner.result = c.result;
    MemoryAudioSystem server;
    DriverInstaller installer(paths_, runner, server);
    EXPECT_EQ(installer.install(), c.expected) << c.what;
    // Removal goes through the same translation, so its failures read the same, including the
    // sentence that speaks of installing.
    EXPECT_EQ(installer.uninstall(), c.expected) << c.what;
    // One command per call: a failure is reported and not retried.
    EXPECT_EQ(runner.commands.size(), 2u);
    // The running server is only touched after a successful command.
    EXPECT_EQ(server.loadedModules().empty(), c.expected.has_value()) << c.what;
  }
}

TEST_F(InstallerTest, CancellingThePromptLeavesTheFolderUntouched) {
  // What pkexec does when its prompt is dismissed; the command itself never runs.
  CommandRunner dismissed({"/bin/sh", "-c",
                           "echo 'Error executing command as another user: Request dismissed' "
                           ">&2; exit 126",
                           "pkexec"});
  DriverInstaller installer(paths_, dismissed, server_);
  const auto layout = installer.layout();
  writeAll(layout.former, "old product\n");
  EXPECT_EQ(installer.install(), DriverInstaller::Failure::script("Установка отменена."));
  // The former drop-in is still there, so not even the deleting step of the command has run.
  EXPECT_EQ(TempDirectory::entries(layout.directory), std::vector<std::string>{"pendarix.pa"});
  EXPECT_TRUE(server_.loadedModules().empty());
}

TEST_F(InstallerTest, ARunnerThatCannotStartGivesTheSystemsText) {
  // The path lies in a fresh temporary folder, so it cannot exist. This must come out as a launch
  // failure with the system's error text, not as a script that ended with a status of its own.
  CommandRunner missing({(temp_.path() / "no-such-pkexec").string()});
  DriverInstaller installer(paths_, missing, server_);
  const auto failure = installer.install();
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->kind, DriverInstaller::Failure::Kind::launch);
  EXPECT_EQ(failure->description(), "No such file or directory");
}

TEST_F(InstallerTest, NeedsUpdateComparesTheDropInsByteForByte) {
  ScriptedRunner runner;
  DriverInstaller installer(paths_, runner, server_);
  const auto layout = installer.layout();
  // An absent driver calls for an install, not an update, so the answer is no.
  EXPECT_FALSE(installer.needsUpdate()) << "nothing installed";
  writeAll(layout.installed, kPulseBytes);
  EXPECT_FALSE(installer.needsUpdate()) << "identical";
  std::string changed = kPulseBytes;
  // The length stays the same, so comparing sizes would miss the change. The next case has the
  // opposite trap: the bundled bytes are all there, and only a check of the length finds the extra
  // one.
  changed.back() = ' ';
  writeAll(layout.installed, changed);
  EXPECT_TRUE(installer.needsUpdate()) << "one byte differs";
  writeAll(layout.installed, std::string(kPulseBytes) + "x");
  EXPECT_TRUE(installer.needsUpdate()) << "longer";

  // Unreadable installed copy (a folder in its place) counts as absent, so it differs.
  fs::remove(layout.installed);
  fs::create_directories(layout.installed);
  EXPECT_TRUE(installer.needsUpdate());
  fs::remove(layout.installed);

  writeAll(layout.installed, kPulseBytes);
  // With nothing to compare against, an installed copy is left as it is, even though an install
  // attempt would fail as well.
  paths_.resources.reset();
  DriverInstaller unbundled(paths_, runner, server_);
  EXPECT_FALSE(unbundled.needsUpdate()) << "nothing bundled";
}

TEST_F(InstallerTest, TheRunningServerReloadsTheDevicesAfterInstallAndDropsThemAfterRemoval) {
  ScriptedRunner runner;
  DriverInstaller installer(paths_, runner, server_);
  // Each entry is the module name, a space and its arguments. The feed comes first because the
  // microphone is built on it and could not attach to a device that does not exist yet.
  const std::vector<std::string> expected = {std::string(VirtualMicDriver::kFeedModule) + " " +
                                                 std::string(VirtualMicDriver::kFeedArguments),
                                             std::string(VirtualMicDriver::kMicModule) + " " +
                                                 std::string(VirtualMicDriver::kMicArguments)};
  EXPECT_EQ(installer.install(), std::nullopt);
  EXPECT_EQ(server_.loadedModules(), expected);
  // The owning modules are noted now, because the second install replaces them and their
  // identifiers could not be looked up afterwards.
  const auto feedModule = server_.moduleOwning("QuorellFeed_UID");
  const auto micModule = server_.moduleOwning("Quorell_UID");
  ASSERT_TRUE(feedModule && micModule);

  // An update replaces the devices, microphone first since it hangs off the feed.
  EXPECT_EQ(installer.install(), std::nullopt);
  EXPECT_EQ(server_.unloadedModules(), (std::vector<uint32_t>{*micModule, *feedModule}));
  // Two modules from each install; the log also keeps those unloaded in between.
  EXPECT_EQ(server_.loadedModules().size(), 4u);
  ASSERT_TRUE(server_.deviceForUID("QuorellFeed_UID").has_value());

  EXPECT_EQ(installer.uninstall(), std::nullopt);
  EXPECT_EQ(server_.deviceForUID("QuorellFeed_UID"), std::nullopt);
  EXPECT_EQ(server_.deviceForUID("Quorell_UID"), std::nullopt);
  // Still four: removal unloads the devices and loads nothing.
  EXPECT_EQ(server_.loadedModules().size(), 4u);
}

class InstallWaitTest : public InstallerTest {
 protected:
  // Sleeping moves virtual time and lets the scripted server change.
  std::function<void(double)> sleeper() {
    return [this](double seconds) {
      ++sleeps_;
      clock_.advance(seconds);
      if (onSleep_) onSleep_();
    };
  }
  ManualClock clock_;
  int sleeps_ = 0;
  // Left empty by tests whose server does not change during the wait; calling an empty
  // std::function would throw, hence the check in sleeper().
  std::function<void()> onSleep_;
  ScriptedRunner runner_;
  // Looks at the same server the installer changes, so the wait notices devices as soon as they
  // are loaded.
  AudioDeviceCatalog catalog_{server_, 1};
};

TEST_F(InstallWaitTest, InstallSucceedsAsSoonAsTheFeedAppears) {
  DriverInstaller installer(paths_, runner_, server_);
  // The first argument is false for installing and true for removing. The feed is looked for
  // before the first sleep, so a server that loads it at once costs no waiting.
  EXPECT_EQ(installer.installAndWait(false, catalog_, clock_, sleeper()), std::nullopt);
  EXPECT_EQ(sleeps_, 0);
}

TEST_F(InstallWaitTest, AFeedThatNeverAppearsIsReportedAfterEightSeconds) {
  server_.setKind(SoundServer::Kind::none);  // nothing loads the devices
  DriverInstaller installer(paths_, runner_, server_);
  const uint64_t start = clock_.uptimeNanoseconds();
  EXPECT_EQ(installer.installAndWait(false, catalog_, clock_, sleeper()),
            "Микрофон установлен, но звуковой сервер его пока не показывает. Перезагрузите компьютер.");
  // The clock counts nanoseconds; dividing by 1e9 gives seconds.
  const double waited = (clock_.uptimeNanoseconds() - start) / 1e9;
  EXPECT_GE(waited, 8.0);
  // The limit is checked between sleeps, so the wait may overrun by up to one poll interval. The
  // small extra allows for rounding.
  EXPECT_LT(waited, 8.0 + DriverInstaller::kPollSeconds + 1e-6);
  // After 26 sleeps 7.8 s have passed, still below eight; the 27th brings it to 8.1 s and ends the
  // wait.
  EXPECT_EQ(sleeps_, 27);  // every 0.3 s until 8.1 s
}

TEST_F(InstallWaitTest, AFeedAppearingLateEndsTheWaitThen) {
  server_.setKind(SoundServer::Kind::none);
  DriverInstaller installer(paths_, runner_, server_);
  // Adds the feed once, during the seventh sleep at 2.1 s. The next look finds it, so there is no
  // eighth sleep and the full eight seconds are not used up.
  onSleep_ = [this] {
    if (sleeps_ != 7) return;
    MemoryAudioDevice feed;
    feed.id = 40;
    feed.uid = "QuorellFeed_UID";
    feed.outputChannels = 1;
    server_.addDevice(feed);
  };
  // Success depends on the feed being visible, not on who created it: this server loads no modules
  // itself.
  EXPECT_EQ(installer.installAndWait(false, catalog_, clock_, sleeper()), std::nullopt);
  EXPECT_EQ(sleeps_, 7);
}

TEST_F(InstallWaitTest, RemovalWaitsForTheFeedToGoButNeverComplains) {
  MemoryAudioDevice feed;
  feed.id = 40;
  feed.uid = "QuorellFeed_UID";
  feed.outputChannels = 1;
  server_.addDevice(feed);  // not made by a module, so removal cannot unload it
  DriverInstaller installer(paths_, runner_, server_);
  // The feed never goes, so the whole wait is used up, yet the result is still success: the
  // drop-in has been deleted, and a lingering device is not reported as an error.
  EXPECT_EQ(installer.installAndWait(true, catalog_, clock_, sleeper()), std::nullopt);
  EXPECT_EQ(sleeps_, 27);

  runner_.result = {126, "", ""};
  // Reset so that the last check counts only the failing call.
  sleeps_ = 0;
  EXPECT_EQ(installer.installAndWait(true, catalog_, clock_, sleeper()), "Установка отменена.");
  EXPECT_EQ(sleeps_, 0) << "no wait after a failure";
}

// The bundled drop-ins load exactly the modules the installer loads into a running server.
TEST(VirtualMicDriverResources, DropInsLoadTheSameModulesAsTheInstaller) {
  // The folder the running program would find, which need not be the source tree. Comparing both
  // files with the sources catches an outdated copy.
  const auto folder = findResourcesDirectory(std::string(VirtualMicDriver::kPulseResource));
  ASSERT_TRUE(folder.has_value());
  const fs::path source = fs::path(QUORELL_SOURCE_DIR) / "resources";
  for (const auto resource :
       {VirtualMicDriver::kPulseResource, VirtualMicDriver::kPipeWireResource}) {
    EXPECT_EQ(readAll(*folder / resource), readAll(source / resource)) << resource;
  }
  const std::string feed = std::string(VirtualMicDriver::kFeedModule) + " " +
                           std::string(VirtualMicDriver::kFeedArguments);
  const std::string mic = std::string(VirtualMicDriver::kMicModule) + " " +
                          std::string(VirtualMicDriver::kMicArguments);

  std::vector<std::string> pulseModules;
  std::istringstream pulse(readAll(source / VirtualMicDriver::kPulseResource));
  for (std::string line; std::getline(pulse, line);) {
    // "load-module " has 12 characters, so the rest of the line is the module name with its
    // arguments. rfind() from position 0 matches only at the start, which skips comments and other
    // commands.
    if (line.rfind("load-module ", 0) == 0) pulseModules.push_back(line.substr(12));
  }
  // The order is compared as well: the feed must be loaded before the microphone that depends on
  // it.
  EXPECT_EQ(pulseModules, (std::vector<std::string>{feed, mic}));

  std::vector<std::string> pipewireModules;
  std::istringstream pipewire(readAll(source / VirtualMicDriver::kPipeWireResource));
  for (std::string line; std::getline(pipewire, line);) {
    const auto start = line.find("args = \"");
    // A line counts only if it holds both the load-module command and its arguments, so an entry
    // split over two lines would be missed and the final comparison would fail.
    if (line.find("cmd = \"load-module\"") == std::string::npos || start == std::string::npos) {
      continue;
    }
    // The text args = " is 8 characters long, so the value starts right after its opening quote
    // and runs to the next double quote.
    const auto from = start + 8;
    pipewireModules.push_back(line.substr(from, line.find('"', from) - from));
  }
  EXPECT_EQ(pipewireModules, (std::vector<std::string>{feed, mic}));
}

// Against the private daemon of tests/integration/pulse_devices.sh, which starts with the
// virtual microphone's two devices: removal makes them go, installation brings them back.
TEST(PulseDriverInstaller, RemovingAndInstallingChangesTheRunningServersDevices) {
  // Without that daemon the test is skipped rather than failed, so an ordinary test run still
  // passes.
  if (!pulse_fixture::available()) GTEST_SKIP() << "needs tests/integration/pulse_devices.sh";
  TempDirectory temp;
  DriverInstaller::Paths paths;
  // The drop-ins go into a temporary folder and only the modules change in the daemon. It
  // therefore does not read these files by itself; the devices must come from the installer
  // loading them.
  paths.pulseDirectory = temp.path() / "default.pa.d";
  paths.pipewireDirectory = temp.path() / "pipewire-pulse.conf.d";
  paths.resources = fs::path(QUORELL_SOURCE_DIR) / "resources";
  paths.owner = owner();
  PulseAudioSystem server;
  CommandRunner shell = CommandRunner::shell();
  DriverInstaller installer(paths, shell, server);
  AudioDeviceCatalog catalog(server, 1);
  // Real time here, because the real server shows and drops devices at its own pace.
  const auto& clock = SystemClock::instance();
  const auto sleep = [](double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  };
  // The daemon must start with the feed, or the removal below would prove nothing.
  ASSERT_TRUE(catalog.deviceForUID("QuorellFeed_UID").has_value());
  const auto layout = installer.layout();
  EXPECT_EQ(layout.installed, paths.pulseDirectory / "quorell.pa");

  // No drop-in has been written to the temporary folder yet, so there is no file to delete; the
  // modules still have to be unloaded.
  EXPECT_EQ(installer.installAndWait(true, catalog, clock, sleep), std::nullopt);
  // Needed on its own, because waiting for a removal reports success even when the feed stays.
  EXPECT_EQ(catalog.deviceForUID("QuorellFeed_UID"), std::nullopt);
  EXPECT_EQ(catalog.deviceForUID("Quorell_UID"), std::nullopt);

  EXPECT_EQ(installer.installAndWait(false, catalog, clock, sleep), std::nullopt);
  EXPECT_EQ(readAll(layout.installed), readAll(*layout.bundled));
  EXPECT_FALSE(installer.needsUpdate());
  // Looked up again, as the devices have just been created anew.
  const auto feed = catalog.deviceForUID("QuorellFeed_UID");
  const auto mic = catalog.deviceForUID("Quorell_UID");
  ASSERT_TRUE(feed && mic);
  EXPECT_EQ(catalog.channelCount(*feed, AudioScope::output), 1);
  EXPECT_EQ(catalog.channelCount(*mic, AudioScope::input), 1);
  EXPECT_EQ(catalog.deviceName(*mic), "Quorell");

  // Installing over an installed microphone (the update) leaves exactly one of each.
  EXPECT_EQ(installer.installAndWait(false, catalog, clock, sleep), std::nullopt);
  int feeds = 0;
  for (const auto& device : catalog.allDevices()) {
    // Counted over the whole list, because deviceForUID() returns a single device and would hide a
    // second feed left behind by an update that did not unload the first.
    feeds += catalog.deviceUID(device.id) == "QuorellFeed_UID";
  }
  EXPECT_EQ(feeds, 1);
  EXPECT_TRUE(catalog.deviceForUID("Quorell_UID").has_value());
}

}  // namespace
}  // namespace quorell
