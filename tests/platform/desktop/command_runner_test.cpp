// The command runner: exit statuses, collected standard error, signals and launch failures.
#include "platform/desktop/command_runner.hpp"

#include <gtest/gtest.h>

#include "support/temp_directory.hpp"

namespace quorell {
namespace {

TEST(CommandRunner, ReportsTheExitStatusAndStandardError) {
  CommandRunner shell = CommandRunner::shell();
  struct Case {
    const char* command;
    PrivilegedRunner::Result expected;
  };
  const std::vector<Case> cases = {
      {"true", {0, "", ""}},
      {"echo out; echo 'line one' >&2; printf 'two' >&2; exit 3", {3, "line one\ntwo", ""}},
      {"exit 126", {126, "", ""}},
      {"kill -TERM $$", {128 + 15, "", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(shell.run(c.command), c.expected) << c.command;
  const auto missing = shell.run("/no/such/program");
  EXPECT_EQ(missing.exitStatus, 127);
  EXPECT_NE(missing.standardError.find("/no/such/program"), std::string::npos);
}

TEST(CommandRunner, TheCommandIsOneArgumentAfterTheLauncher) {
  TempDirectory temp;
  const auto marker = temp.path() / "it's here";
  CommandRunner runner({"/bin/sh", "-c", "touch \"$1\"", "sh"});
  EXPECT_EQ(runner.run(marker.string()).exitStatus, 0);
  EXPECT_TRUE(std::filesystem::exists(marker));
}

TEST(CommandRunner, ALauncherThatCannotStartGivesTheSystemsText) {
  TempDirectory temp;
  CommandRunner missing({(temp.path() / "pkexec").string()});
  const auto result = missing.run("true");
  EXPECT_EQ(result.exitStatus, std::nullopt);
  EXPECT_EQ(result.launchError, "No such file or directory");
  EXPECT_EQ(CommandRunner({}).run("true").exitStatus, std::nullopt);
}

}  // namespace
}  // namespace quorell
