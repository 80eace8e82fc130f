// The hook installer against real files in a temporary home directory.
#include "agent/claude_hooks.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "support/temp_directory.hpp"

namespace quorell {
namespace {

using Json = nlohmann::json;

const Json kOurHook = {{"type", "command"}, {"command", ClaudeHooks::kCommand}, {"timeout", 120}};
// What versions before the JSON-only receiver installed.
const std::string kEarlierCommand =
    "curl -s -m 115 --data-binary @- http://127.0.0.1:47800/claude-hook || true";
const Json kOurPermissionGroup = {{"matcher", "*"}, {"hooks", Json::array({kOurHook})}};
const Json kOurStopGroup = {{"hooks", Json::array({kOurHook})}};
const Json kOtherGroup = {
    {"matcher", "Bash"},
    {"hooks", Json::array({{{"type", "command"}, {"command", "notify-send asked"}}})}};
const std::string kUnreadable =
    "Не удалось прочитать ~/.claude/settings.json: файл не похож на JSON.";

class ClaudeHooksTest : public ::testing::Test {
 protected:
  std::filesystem::path settings() const { return home_.path() / ".claude" / "settings.json"; }
  std::filesystem::path backup() const {
    return home_.path() / ".claude" / "settings.json.quorell-backup";
  }
  void put(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }
  static std::optional<std::string> contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  Json file() const { return Json::parse(contents(settings()).value_or("null")); }

  TempDirectory home_;
  ScopedEnv env_{"HOME", home_.path().string()};
};

TEST_F(ClaudeHooksTest, PathsFollowHome) {
  EXPECT_EQ(ClaudeHooks::settingsPath(), settings());
  EXPECT_EQ(ClaudeHooks::backupPath(), backup());
}

TEST_F(ClaudeHooksTest, ReadsMissingAndEmptyFilesAsEmptyObjects) {
  EXPECT_EQ(std::get<Json>(ClaudeHooks::readSettings()), Json::object());
  put(settings(), "");
  EXPECT_EQ(std::get<Json>(ClaudeHooks::readSettings()), Json::object());
  put(settings(), R"({"b": 1, "a": {"c": [true]}})");
  EXPECT_EQ(std::get<Json>(ClaudeHooks::readSettings()),
            Json::parse(R"({"a": {"c": [true]}, "b": 1})"));
}

TEST_F(ClaudeHooksTest, WhatIsNotAJsonObjectIsUnreadable) {
  for (std::string content : {"[]", "[{\"hooks\": {}}]", "null", "\"text\"", "{", "{} {}", " \n",
                              "\xEF\xBB\xBF{\"x\": \"\xFF\"}"}) {
    put(settings(), content);
    auto read = ClaudeHooks::readSettings();
    ASSERT_TRUE(std::holds_alternative<ClaudeHooks::Failure>(read)) << content;
    EXPECT_EQ(ClaudeHooks::description(std::get<ClaudeHooks::Failure>(read)), kUnreadable);
  }
}

TEST_F(ClaudeHooksTest, AFileThatExistsButCannotBeReadIsNotTakenAsEmpty) {
  std::filesystem::create_directories(settings());  // a directory where the file should be
  EXPECT_TRUE(std::holds_alternative<ClaudeHooks::Failure>(ClaudeHooks::readSettings()));
  auto outcome = ClaudeHooks::apply(true);
  EXPECT_EQ(outcome.problem, kUnreadable);
  EXPECT_TRUE(std::filesystem::is_directory(settings()));
}

TEST_F(ClaudeHooksTest, InstallKeepsOtherSettingsAndHooksAndAppendsOurGroups) {
  Json original = {{"model", "opus"},
                   {"permissions", {{"allow", Json::array({"Bash(ls:*)"})}}},
                   {"hooks",
                    {{"PermissionRequest", Json::array({kOtherGroup})},
                     {"PreToolUse", Json::array({kOtherGroup})},
                     {"Odd", "not an array"}}}};
  put(settings(), original.dump());
  auto outcome = ClaudeHooks::apply(true);
  EXPECT_EQ(outcome, (ClaudeHooks::Outcome{std::nullopt, true}));
  Json expected = original;
  expected["hooks"]["PermissionRequest"] = Json::array({kOtherGroup, kOurPermissionGroup});
  expected["hooks"]["Stop"] = Json::array({kOurStopGroup});
  EXPECT_EQ(file(), expected);
}

// The receiver no longer hears the earlier command's form-typed posts, so hooks it installed are
// rewritten with today's command; everything else in the file stays.
TEST_F(ClaudeHooksTest, HooksOfAnEarlierVersionAreUpdatedAndTheRestKept) {
  Json earlierHook = kOurHook;
  earlierHook["command"] = kEarlierCommand;
  const Json original = {
      {"model", "opus"},
      {"hooks",
       {{"PermissionRequest",
         Json::array({kOtherGroup, {{"matcher", "*"}, {"hooks", Json::array({earlierHook})}}})},
        {"Stop", Json::array({{{"hooks", Json::array({earlierHook})}}})}}}};
  put(settings(), original.dump());
  ASSERT_TRUE(ClaudeHooks::isOutdated(original));
  EXPECT_EQ(ClaudeHooks::updateOutdated(), std::nullopt);
  Json expected = original;
  expected["hooks"]["PermissionRequest"] = Json::array({kOtherGroup, kOurPermissionGroup});
  expected["hooks"]["Stop"] = Json::array({kOurStopGroup});
  EXPECT_EQ(file(), expected);
  EXPECT_FALSE(ClaudeHooks::isOutdated(file()));
  // Current hooks, and a file without ours, are left exactly as they are.
  const auto current = contents(settings());
  EXPECT_EQ(ClaudeHooks::updateOutdated(), std::nullopt);
  EXPECT_EQ(contents(settings()), current);
  const std::string without = Json{{"hooks", {{"Stop", Json::array({kOtherGroup})}}}}.dump();
  put(settings(), without);
  EXPECT_EQ(ClaudeHooks::updateOutdated(), std::nullopt);
  EXPECT_EQ(contents(settings()), without);
}

TEST_F(ClaudeHooksTest, InstallingTwiceKeepsOneGroupPerEvent) {
  put(settings(), Json{{"hooks", {{"Stop", Json::array({kOtherGroup})}}}}.dump());
  ASSERT_EQ(ClaudeHooks::apply(true).problem, std::nullopt);
  const auto first = contents(settings());
  ASSERT_EQ(ClaudeHooks::apply(true).problem, std::nullopt);
  EXPECT_EQ(contents(settings()), first);
  EXPECT_EQ(file()["hooks"]["Stop"], Json::array({kOtherGroup, kOurStopGroup}));
  EXPECT_EQ(file()["hooks"]["PermissionRequest"], Json::array({kOurPermissionGroup}));
}

TEST_F(ClaudeHooksTest, RemovingTheLastGroupsRemovesTheKeys) {
  put(settings(), Json{{"theme", "dark"}}.dump());
  ASSERT_TRUE(ClaudeHooks::apply(true).installed);
  auto outcome = ClaudeHooks::apply(false);
  EXPECT_EQ(outcome, (ClaudeHooks::Outcome{std::nullopt, false}));
  EXPECT_EQ(file(), (Json{{"theme", "dark"}}));
}

TEST_F(ClaudeHooksTest, RemovingKeepsOtherGroupsOfTheEvent) {
  put(settings(), Json{{"hooks",
                        {{"Stop", Json::array({kOurStopGroup, kOtherGroup})},
                         {"PermissionRequest", Json::array({kOurPermissionGroup})}}}}
                      .dump());
  EXPECT_EQ(ClaudeHooks::apply(false), (ClaudeHooks::Outcome{std::nullopt, false}));
  EXPECT_EQ(file(), (Json{{"hooks", {{"Stop", Json::array({kOtherGroup})}}}}));
}

TEST_F(ClaudeHooksTest, RemovingFromAMissingFileWritesAnEmptyObject) {
  EXPECT_EQ(ClaudeHooks::apply(false), (ClaudeHooks::Outcome{std::nullopt, false}));
  EXPECT_EQ(file(), Json::object());
  EXPECT_FALSE(std::filesystem::exists(backup()));
}

TEST_F(ClaudeHooksTest, InstallingIntoAMissingFileCreatesTheDirectoryAndFile) {
  EXPECT_EQ(ClaudeHooks::apply(true), (ClaudeHooks::Outcome{std::nullopt, true}));
  EXPECT_EQ(file(), (Json{{"hooks",
                           {{"PermissionRequest", Json::array({kOurPermissionGroup})},
                            {"Stop", Json::array({kOurStopGroup})}}}}));
  EXPECT_FALSE(std::filesystem::exists(backup()));
}

TEST_F(ClaudeHooksTest, WritesSortedPrettyJsonWithPlainSlashes) {
  put(settings(), R"({"zeta": "a/b", "alpha": {"y": 1, "x": [1, 2]}})");
  ASSERT_EQ(ClaudeHooks::apply(false).problem, std::nullopt);
  EXPECT_EQ(contents(settings()),
            "{\n"
            "  \"alpha\": {\n"
            "    \"x\": [\n"
            "      1,\n"
            "      2\n"
            "    ],\n"
            "    \"y\": 1\n"
            "  },\n"
            "  \"zeta\": \"a/b\"\n"
            "}\n");
  ASSERT_EQ(ClaudeHooks::apply(true).problem, std::nullopt);
  EXPECT_NE(contents(settings())->find("http://127.0.0.1:47800/claude-hook"), std::string::npos);
}

TEST_F(ClaudeHooksTest, AnArrayFileIsUnreadableAndNothingIsWritten) {
  const std::string content = R"([{"hooks": {}}])";
  put(settings(), content);
  for (bool enabled : {true, false}) {
    auto outcome = ClaudeHooks::apply(enabled);
    EXPECT_EQ(outcome, (ClaudeHooks::Outcome{kUnreadable, false}));
    EXPECT_EQ(contents(settings()), content);
    EXPECT_FALSE(std::filesystem::exists(backup()));
  }
  EXPECT_EQ(TempDirectory::entries(settings().parent_path()),
            std::vector<std::string>{"settings.json"});
}

TEST_F(ClaudeHooksTest, TheBackupIsMadeOnceFromTheOriginalFile) {
  const std::string original = "{\"mine\":   true}";
  put(settings(), original);
  ASSERT_EQ(ClaudeHooks::apply(true).problem, std::nullopt);
  EXPECT_EQ(contents(backup()), original);
  ASSERT_EQ(ClaudeHooks::apply(false).problem, std::nullopt);
  ASSERT_EQ(ClaudeHooks::apply(true).problem, std::nullopt);
  EXPECT_EQ(contents(backup()), original);
  EXPECT_EQ(file()["mine"], true);
}

TEST_F(ClaudeHooksTest, AnEmptyFileIsStillBackedUp) {
  put(settings(), "");
  ASSERT_EQ(ClaudeHooks::apply(true), (ClaudeHooks::Outcome{std::nullopt, true}));
  EXPECT_EQ(contents(backup()), "");
}

TEST_F(ClaudeHooksTest, TheFileKeepsItsPermissions) {
  put(settings(), "{}");
  std::filesystem::permissions(settings(), std::filesystem::perms(0600));
  ASSERT_EQ(ClaudeHooks::apply(true).problem, std::nullopt);
  EXPECT_EQ(TempDirectory::mode(settings()), 0600);
  EXPECT_EQ(TempDirectory::mode(backup()), 0600);
}

// Running as root, permission bits do not stop a write. A ".claude" that is a regular file
// cannot be made into a directory by anyone.
TEST_F(ClaudeHooksTest, ADirectoryThatCannotBeMadeIsReportedAndNothingChanges) {
  put(home_.path() / ".claude", "my notes");
  auto outcome = ClaudeHooks::apply(true);
  ASSERT_TRUE(outcome.problem);
  EXPECT_NE(outcome.problem->find((home_.path() / ".claude").string()), std::string::npos)
      << *outcome.problem;
  EXPECT_NE(outcome.problem->find("Not a directory"), std::string::npos) << *outcome.problem;
  EXPECT_FALSE(outcome.installed);
  EXPECT_EQ(contents(home_.path() / ".claude"), "my notes");
}

// A read-only mount stops even root. The mount is made in a child process with its own mount
// namespace, so nothing outside the child sees it.
TEST_F(ClaudeHooksTest, AReadOnlyDirectoryIsReportedAndTheFileIsUntouched) {
  const std::string original = R"({"keep": 1})";
  put(settings(), original);
  const std::string directory = settings().parent_path().string();
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipeFds[0]);
    std::string report;
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(directory.c_str(), directory.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, directory.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) !=
            0) {
      report = "no-mount";
    } else {
      auto outcome = ClaudeHooks::apply(true);
      report =
          (outcome.installed ? "installed\n" : "not-installed\n") + outcome.problem.value_or("");
    }
    (void)!::write(pipeFds[1], report.data(), report.size());
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  std::string report;
  char buffer[512];
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, n);
  ::close(pipeFds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  if (report == "no-mount") GTEST_SKIP() << "this process may not make a private read-only mount";
  EXPECT_EQ(report, "not-installed\n" + settings().parent_path().string() +
                        "/settings.json.quorell-backup: Read-only file system");
  EXPECT_EQ(contents(settings()), original);
  EXPECT_FALSE(std::filesystem::exists(backup()));
}

TEST(ClaudeHooksRules, InstalledNeedsBothEventsWithOurCommand) {
  const Json both = {{"hooks",
                      {{"PermissionRequest", Json::array({kOurPermissionGroup})},
                       {"Stop", Json::array({kOurStopGroup})}}}};
  EXPECT_TRUE(ClaudeHooks::isInstalled(both));

  Json onlyPermission = both;
  onlyPermission["hooks"].erase("Stop");
  EXPECT_FALSE(ClaudeHooks::isInstalled(onlyPermission));

  // Only the endpoint text counts: wrapped commands, other matchers and timeouts are ours too.
  Json wrapped = both;
  wrapped["hooks"]["Stop"] = Json::array(
      {kOtherGroup,
       {{"hooks",
         Json::array({{{"type", "command"},
                       {"command", "env X=1 curl -d @- http://127.0.0.1:47800/claude-hook; echo"},
                       {"timeout", 5}}})}}});
  EXPECT_TRUE(ClaudeHooks::isInstalled(wrapped));

  for (const char* broken :
       {R"({"hooks": []})", R"({"hooks": {"PermissionRequest": {}, "Stop": []}})",
        R"({"hooks": {"PermissionRequest": [1], "Stop": []}})", R"({"hooks": "x"})", "{}"}) {
    Json settings = Json::parse(broken);
    EXPECT_FALSE(ClaudeHooks::isInstalled(settings)) << broken;
  }
  // An event that holds anything but objects hides our group.
  Json mixed = both;
  mixed["hooks"]["Stop"].push_back("stray");
  EXPECT_FALSE(ClaudeHooks::isInstalled(mixed));
  // A command on another port is not ours.
  Json otherPort = both;
  otherPort["hooks"]["Stop"][0]["hooks"][0]["command"] = "curl http://127.0.0.1:47801/claude-hook";
  EXPECT_FALSE(ClaudeHooks::isInstalled(otherPort));
}

TEST(ClaudeHooksRules, RemoveDropsGroupsHoldingOurHookAndKeepsOddValues) {
  Json mixedGroup = {
      {"hooks", Json::array({kOurHook, {{"type", "command"}, {"command", "other"}}})}};
  Json settings = {{"hooks",
                    {{"Stop", Json::array({mixedGroup, kOtherGroup})},
                     {"PermissionRequest", Json::array()},
                     {"Weird", Json::array({1, kOurStopGroup})},
                     {"Text", "x"}}}};
  EXPECT_EQ(ClaudeHooks::removeOurs(settings), (Json{{"hooks",
                                                      {{"Stop", Json::array({kOtherGroup})},
                                                       {"Weird", Json::array({1, kOurStopGroup})},
                                                       {"Text", "x"}}}}));
  EXPECT_EQ(ClaudeHooks::removeOurs(Json{{"hooks", 3}}), (Json{{"hooks", 3}}));
  EXPECT_EQ(ClaudeHooks::removeOurs(Json{{"x", 1}}), (Json{{"x", 1}}));
}

TEST(ClaudeHooksRules, InstallReplacesEventValuesThatAreNotGroupArrays) {
  Json settings = {{"hooks", {{"Stop", "oops"}, {"PermissionRequest", Json::array({1})}}}};
  EXPECT_EQ(ClaudeHooks::installOurs(settings),
            (Json{{"hooks",
                   {{"PermissionRequest", Json::array({kOurPermissionGroup})},
                    {"Stop", Json::array({kOurStopGroup})}}}}));
  EXPECT_EQ(ClaudeHooks::installOurs(Json{{"hooks", "none"}, {"a", 1}})["a"], 1);
  EXPECT_TRUE(ClaudeHooks::isInstalled(ClaudeHooks::installOurs(Json{{"hooks", "none"}})));
}

}  // namespace
}  // namespace quorell
