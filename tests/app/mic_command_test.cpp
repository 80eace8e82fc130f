// `quorell mic`: its words, what it prints, its exit codes, with an in-memory server and a shell
// into temporary folders, and against the private daemon of tests/integration/pulse_devices.sh.
#include "app/mic_command.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "platform/desktop/command_runner.hpp"
#include "platform/doubles/manual_clock.hpp"
#include "platform/doubles/memory_audio_system.hpp"
#include "platform/pulse/pulse_audio_system.hpp"
#include "support/pulse_fixture.hpp"
#include "support/temp_directory.hpp"

namespace quorell {
namespace {

namespace fs = std::filesystem;

// Runs the command on an in-memory sound server while the drop-in files are really written below a
// temporary folder. The server, clock and paths live as long as the test, so a later run sees what
// an earlier one installed.
class MicCommandTest : public ::testing::Test {
 protected:
  // Keeps both drop-in directories below the temporary folder but takes the resources from the
  // source tree. The owner is the running user's own numeric pair, such as 1000:1000.
  MicCommandTest() {
    paths_.pulseDirectory = temp_.path() / "default.pa.d";
    paths_.pipewireDirectory = temp_.path() / "pipewire-pulse.conf.d";
    paths_.resources = fs::path(QUORELL_SOURCE_DIR) / "resources";
    paths_.owner = std::to_string(::getuid()) + ":" + std::to_string(::getgid());
  }

  // The runner is a parameter so that a test can swap the shell for one that fails. The
  // environment is built anew on each call, which lets a test change paths_ between runs.
  int run(std::vector<std::string> args, PrivilegedRunner& runner) {
    out_.str("");
    err_.str("");
    // The one server object fills both of the first two places. Sleeping only advances clock_, so
    // a wait of seconds costs no real time. The final 1 stands where the daemon test passes its
    // process id.
    MicCommandEnvironment env{system_, system_, runner,
                              paths_,  clock_,  [this](double seconds) { clock_.advance(seconds); },
                              1};
    return runMicCommand(args, out_, err_, env);
  }

  TempDirectory temp_;
  DriverInstaller::Paths paths_;
  MemoryAudioSystem system_;
  ManualClock clock_;
  CommandRunner shell_ = CommandRunner::shell();
  std::ostringstream out_;
  std::ostringstream err_;
};

TEST_F(MicCommandTest, InstallStatusAndRemove) {
  // Status succeeds even with nothing installed: absence is an answer, not a failure.
  EXPECT_EQ(run({"status"}, shell_), 0);
  EXPECT_NE(out_.str().find("drop-in: " + (paths_.pulseDirectory / "quorell.pa").string() +
                            " (not installed)"),
            std::string::npos)
      << out_.str();
  EXPECT_NE(out_.str().find("feed: QuorellFeed_UID absent"), std::string::npos);

  // A leading "mic" is accepted and skipped, so this does the same as "install" alone.
  EXPECT_EQ(run({"mic", "install"}, shell_), 0) << err_.str();
  EXPECT_EQ(out_.str(),
            "mic: installed (" + (paths_.pulseDirectory / "quorell.pa").string() + ")\n");
  EXPECT_TRUE(fs::exists(paths_.pulseDirectory / "quorell.pa"));

  EXPECT_EQ(run({"status"}, shell_), 0);
  EXPECT_NE(out_.str().find("(installed)"), std::string::npos) << out_.str();
  EXPECT_NE(out_.str().find("feed: QuorellFeed_UID present"), std::string::npos);
  EXPECT_NE(out_.str().find("microphone: Quorell_UID present"), std::string::npos);
  EXPECT_NE(out_.str().find("sound server: PulseAudio"), std::string::npos);

  // One added line is enough for status to tell the file from the shipped one. The exit code stays
  // 0, and the remove below still deletes the edited file.
  std::ofstream(paths_.pulseDirectory / "quorell.pa", std::ios::app) << "# edited\n";
  EXPECT_EQ(run({"status"}, shell_), 0);
  EXPECT_NE(out_.str().find("installed, differs from this version"), std::string::npos);

  EXPECT_EQ(run({"remove"}, shell_), 0) << err_.str();
  EXPECT_EQ(out_.str(), "mic: removed\n");
  EXPECT_FALSE(fs::exists(paths_.pulseDirectory / "quorell.pa"));
  EXPECT_EQ(system_.deviceForUID("QuorellFeed_UID"), std::nullopt);
}

TEST_F(MicCommandTest, FailuresPrintTheirTextAndExitNonZero) {
  // After sh -c the next word becomes $0, so the script ignores "pkexec" and whatever follows it.
  // Exit code 126 is what pkexec gives when the user dismisses its dialog.
  CommandRunner dismissed({"/bin/sh", "-c", "exit 126", "pkexec"});
  EXPECT_EQ(run({"install"}, dismissed), 1);
  EXPECT_EQ(err_.str(), "Установка отменена.\n");
  EXPECT_EQ(out_.str(), "");

  // A server that never shows the feed: reported after the 8-second wait (virtual time).
  system_.setKind(SoundServer::Kind::none);
  const double start = clock_.now();
  EXPECT_EQ(run({"install"}, shell_), 1);
  EXPECT_EQ(err_.str(),
            "Микрофон установлен, но звуковой сервер его пока не показывает. Перезагрузите компьютер.\n");
  // The sleep callback moves this clock, so the difference shows that the command really waited
  // before giving up.
  EXPECT_GE(clock_.now() - start, 8.0);

  // A resources folder that does not exist gives a message of its own, not the one about the
  // server.
  paths_.resources = temp_.path() / "nothing";
  EXPECT_EQ(run({"install"}, shell_), 1);
  EXPECT_EQ(err_.str(), "В приложении нет драйвера микрофона. Пересоберите Quorell.\n");
}

TEST_F(MicCommandTest, MisuseShowsTheUsage) {
  // "mic" alone counts as misuse too, since no action is left once that word is skipped.
  for (const auto& args :
       std::vector<std::vector<std::string>>{{}, {"mic"}, {"frobnicate"}, {"install", "now"}}) {
    EXPECT_EQ(run(args, shell_), 2);
    EXPECT_NE(err_.str().find("usage: quorell mic install|remove|status"), std::string::npos);
  }
  // Help that was asked for goes to the normal output with 0, whereas misuse puts the usage on the
  // error stream with 2.
  EXPECT_EQ(run({"--help"}, shell_), 0);
  EXPECT_NE(out_.str().find("usage:"), std::string::npos);
  EXPECT_TRUE(TempDirectory::entries(temp_.path()).empty()) << "misuse changed nothing";
}

TEST(PulseMicCommand, RemoveAndInstallAgainstTheRunningServer) {
  if (!pulse_fixture::available()) GTEST_SKIP() << "needs tests/integration/pulse_devices.sh";
  TempDirectory temp;
  DriverInstaller::Paths paths;
  paths.pulseDirectory = temp.path() / "default.pa.d";
  paths.pipewireDirectory = temp.path() / "pipewire-pulse.conf.d";
  paths.resources = fs::path(QUORELL_SOURCE_DIR) / "resources";
  paths.owner = std::to_string(::getuid()) + ":" + std::to_string(::getgid());
  PulseAudioSystem server;
  CommandRunner shell = CommandRunner::shell();
  // The same layout as in the fixture, but with a real clock, real sleeping and this process's id,
  // because a live daemon needs actual time to react.
  MicCommandEnvironment env{
      server,
      server,
      shell,
      paths,
      SystemClock::instance(),
      [](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); },
      ::getpid()};
  std::ostringstream out, err;
  // Removing comes first so that the sink found after the install must come from that install.
  // pactl asks the daemon separately from the command's own report.
  EXPECT_EQ(runMicCommand({"remove"}, out, err, env), 0) << err.str();
  EXPECT_EQ(pulse_fixture::pactl({"list", "short", "sinks"}).find("QuorellFeed_UID"),
            std::string::npos);
  EXPECT_EQ(runMicCommand({"install"}, out, err, env), 0) << err.str();
  EXPECT_NE(pulse_fixture::pactl({"list", "short", "sinks"}).find("QuorellFeed_UID"),
            std::string::npos);
  EXPECT_NE(pulse_fixture::pactl({"list", "short", "sources"}).find("Quorell_UID"),
            std::string::npos);
  // Output piles up over the runs here, so it is cleared to let the checks below see the status
  // text alone.
  out.str("");
  EXPECT_EQ(runMicCommand({"status"}, out, err, env), 0);
  EXPECT_NE(out.str().find("sound server: PulseAudio\n"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("feed: QuorellFeed_UID present\n"), std::string::npos);
  EXPECT_NE(out.str().find("microphone: Quorell_UID present\n"), std::string::npos);
}

}  // namespace
}  // namespace quorell
