// The command runner: exit statuses, collected standard error, signals and launch failures; and
// which words a task starts, the installed helper's or the shell's.
#include "platform/desktop/command_runner.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "support/temp_directory.hpp"

namespace quorell {
namespace {

TEST(CommandRunner, ReportsTheExitStatusAndStandardError) {
  CommandRunner shell = CommandRunner::shell();
  struct Case {
    const char* command;
    PrivilegedRunner::Result expected;
  };
  // Expected values are exit status, standard error and launch error. Standard output is not
  // collected, so "out" appears nowhere. The last command makes the shell kill itself with
  // SIGTERM, signal 15, which is reported as 128 + 15 = 143.
  const std::vector<Case> cases = {
      {"true", {0, "", ""}},
      {"echo out; echo 'line one' >&2; printf 'two' >&2; exit 3", {3, "line one\ntwo", ""}},
      {"exit 126", {126, "", ""}},
      {"kill -TERM $$", {128 + 15, "", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(shell.run(c.command), c.expected) << c.command;
  // The shell itself starts, so this is exit status 127 and not a launch error. The wording
  // differs between shells, so only the path is looked for.
  const auto missing = shell.run("/no/such/program");
  EXPECT_EQ(missing.exitStatus, 127);
  EXPECT_NE(missing.standardError.find("/no/such/program"), std::string::npos);
}

TEST(CommandRunner, TheCommandIsOneArgumentAfterTheLauncher) {
  TempDirectory temp;
  const auto marker = temp.path() / "it's here";
  // After -c and its script, "sh" becomes $0 and the command that run() appends becomes $1. The
  // space and the apostrophe in the file name survive only if the command is passed as one word
  // and never pasted into shell text.
  CommandRunner runner({"/bin/sh", "-c", "touch \"$1\"", "sh"});
  EXPECT_EQ(runner.run(marker.string()).exitStatus, 0);
  EXPECT_TRUE(std::filesystem::exists(marker));
}

TEST(CommandRunner, ALauncherThatCannotStartGivesTheSystemsText) {
  TempDirectory temp;
  // The temporary folder is empty, so the launcher does not exist. Nothing ran, so there is no
  // exit status and the system's message goes into launchError.
  CommandRunner missing({(temp.path() / "pkexec").string()});
  const auto result = missing.run("true");
  EXPECT_EQ(result.exitStatus, std::nullopt);
  EXPECT_EQ(result.launchError, "No such file or directory");
  // With no launcher words there is nothing to start, which also leaves the status empty.
  EXPECT_EQ(CommandRunner({}).run("true").exitStatus, std::nullopt);
}

void writeRunnerScript(const std::filesystem::path& path, const std::string& text, int mode);

// A missing launcher whose package is known is named with it, for a task given to the helper
// and for a shell command alike; other launch failures keep the system's text.
TEST(CommandRunner, AMissingLauncherIsNamedWithItsPackage) {
  TempDirectory temp;
  const auto missing = (temp.path() / "pkexec").string();
  const auto unexecutable = temp.path() / "pkexec-0644";
  const auto helper = temp.path() / "quorell-admin";
  writeRunnerScript(unexecutable, "#!/bin/sh\n", 0644);
  writeRunnerScript(helper, "#!/bin/sh\n", 0755);
  const std::string named =
      "Не найдена программа " + missing + ". Установите пакет pkexec (sudo apt install pkexec).";
  const PrivilegedRunner::Task helperTask{{"mic", "install", "pulseaudio"}, "true"};
  const PrivilegedRunner::Task shellTask{{}, "true"};
  struct Case {
    const char* what;
    std::string launcher;
    std::string package;
    PrivilegedRunner::Task task;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"the helper's launcher", missing, "pkexec", helperTask, named},
      {"the shell's launcher", missing, "pkexec", shellTask, named},
      {"no package known", missing, "", helperTask, "No such file or directory"},
      {"there but not executable", unexecutable.string(), "pkexec", shellTask, "Permission denied"},
  };
  for (const auto& c : cases) {
    CommandRunner runner({c.launcher, "/bin/sh", "-c"}, CommandRunner::Helper{{c.launcher}, helper},
                         c.package);
    const auto result = runner.runTask(c.task);
    EXPECT_EQ(result.exitStatus, std::nullopt) << c.what;
    EXPECT_EQ(result.launchError, c.expected) << c.what;
  }
}

// The application's runner names pkexec's own package when pkexec is not installed.
TEST(CommandRunner, PkexecNamesItsPackageWhenItIsMissing) {
  if (::access("/usr/bin/pkexec", F_OK) == 0) GTEST_SKIP() << "pkexec is installed here";
  const auto result = CommandRunner::pkexec().runTask({{"mic", "install", "pulseaudio"}, "true"});
  EXPECT_EQ(result.launchError,
            "Не найдена программа /usr/bin/pkexec. Установите пакет pkexec (sudo apt install "
            "pkexec).");
}

// The stream is closed by the end of its statement, before the script can be started. The mode is
// then set outright, so the umask has no effect on it.
void writeRunnerScript(const std::filesystem::path& path, const std::string& text, int mode) {
  std::ofstream(path, std::ios::binary) << text;
  std::filesystem::permissions(path, std::filesystem::perms(mode));
}

TEST(CommandRunner, ATaskStartsTheInstalledHelperOrElseItsShellCommand) {
  TempDirectory temp;
  const auto installed = temp.path() / "quorell-admin";
  const auto unexecutable = temp.path() / "quorell-admin-0644";
  writeRunnerScript(installed, "#!/bin/sh\n", 0755);
  writeRunnerScript(unexecutable, "#!/bin/sh\n", 0644);
  const std::vector<std::string> pkexecShell = {"/usr/bin/pkexec", "/bin/sh", "-c"};
  // A task holds the helper's words and a shell command for the same job; argumentsFor picks one
  // of them without starting anything.
  const PrivilegedRunner::Task task{{"mic", "install", "pulseaudio"}, "/bin/cp a b"};
  using Words = std::vector<std::string>;
  const Words fallback = {"/usr/bin/pkexec", "/bin/sh", "-c", "/bin/cp a b"};
  struct Case {
    const char* what;
    std::optional<std::filesystem::path> helper;
    PrivilegedRunner::Task task;
    Words expected;
  };
  // The helper is used only if it is configured, is an executable regular file and the task has
  // words for it. A folder usually has execute bits too, so a permission check alone would accept
  // it. Every other case falls back to the shell launcher with the command as its last word.
  const std::vector<Case> cases = {
      {"installed helper",
       installed,
       task,
       {"/usr/bin/pkexec", installed.string(), "mic", "install", "pulseaudio"}},
      {"helper not installed", temp.path() / "missing", task, fallback},
      {"helper not executable", unexecutable, task, fallback},
      {"a folder in the helper's place", temp.path(), task, fallback},
      {"a task the helper cannot do", installed, {{}, "/bin/cp a b"}, fallback},
      {"a runner without a helper", std::nullopt, task, fallback},
  };
  for (const auto& c : cases) {
    std::optional<CommandRunner::Helper> helper;
    if (c.helper) helper = CommandRunner::Helper{{"/usr/bin/pkexec"}, *c.helper};
    EXPECT_EQ(CommandRunner(pkexecShell, helper).argumentsFor(c.task), c.expected) << c.what;
  }
  // An empty launcher gives an empty list, not the bare shell command, which would otherwise run
  // without the launcher in front.
  EXPECT_EQ(CommandRunner({}, std::nullopt).argumentsFor(task), Words{}) << "nothing to start";
}

// A stand-in for pkexec writes down the words it was given and starts them: the helper gets
// each word as it is, with no shell in between, and its failure comes back as usual.
TEST(CommandRunner, TheHelperGetsTheTasksWordsAsTheyAre) {
  TempDirectory temp;
  const auto launcher = temp.path() / "pkexec";
  const auto helper = temp.path() / "helper";
  // `for word` without a list walks the script's own arguments, writing one per line to a log
  // beside the script. exec then replaces the launcher with the helper, so the helper's exit
  // status and standard error reach the runner unchanged.
  writeRunnerScript(launcher,
                    "#!/bin/sh\nfor word; do printf '%s\\n' \"$word\"; done >\"$0.log\"\n"
                    "exec \"$@\"\n",
                    0755);
  writeRunnerScript(helper, "#!/bin/sh\necho \"refused $#\" >&2\nexit 2\n", 0755);
  CommandRunner runner({launcher.string(), "/bin/sh", "-c"},
                       CommandRunner::Helper{{launcher.string()}, helper});
  // The third word holds a semicolon, quotes and $HOME, which a shell would split or expand. The
  // helper must count 3 arguments, hence "refused 3". The helper can be executed, so "touch never"
  // is not used.
  const auto result =
      runner.runTask({{"mic", "install", "x; touch 'it'\"s\" $HOME"}, "touch never"});
  EXPECT_EQ(result, (PrivilegedRunner::Result{2, "refused 3\n", ""}));
  std::ifstream in(launcher.string() + ".log");
  const std::string words((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(words, helper.string() + "\nmic\ninstall\nx; touch 'it'\"s\" $HOME\n");
}

// The application's runner looks for the package's helper at its fixed place.
TEST(CommandRunner, PkexecLooksForTheHelperWhereThePackagePutsIt) {
  const PrivilegedRunner::Task task{{"key-access"}, "true"};
  const auto words = CommandRunner::pkexec().argumentsFor(task);
  using Words = std::vector<std::string>;
  // The machine running the tests may or may not have the package installed, so the expected words
  // follow what is really there.
  const bool installed = ::access(std::string(CommandRunner::kInstalledHelper).c_str(), X_OK) == 0;
  const Words expected = installed ? Words{"/usr/bin/pkexec", "/usr/libexec/quorell/quorell-admin",
                                           "key-access"}
                                   : Words{"/usr/bin/pkexec", "/bin/sh", "-c", "true"};
  EXPECT_EQ(words, expected);
}

}  // namespace
}  // namespace quorell
