// The hook installer against real files in a temporary home directory.
#include "agent/claude_hooks.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "agent/hook_token.hpp"
#include "support/temp_directory.hpp"

namespace quorell {
namespace {

using Json = nlohmann::json;

// What versions before the JSON-only receiver installed, and then before the token.
const std::string kEarlierCommand =
    "curl -s -m 115 --data-binary @- http://127.0.0.1:47800/claude-hook || true";
// Unlike the command above, this one declares its body as JSON, but it has no header argument
// naming the token file. Both contain the endpoint URL, which is what marks a hook as ours, so
// both can be found and rewritten.
const std::string kCommandWithoutToken =
    "curl -s -m 115 -H \"Content-Type: application/json\" --data-binary @- "
    "http://127.0.0.1:47800/claude-hook || true";
// Somebody else's group: its command lacks our endpoint, so installing and removing must both
// leave it alone. Arrays are spelled with Json::array because nlohmann reads a braced list of
// string-first pairs as an object.
const Json kOtherGroup = {
    {"matcher", "Bash"},
    {"hooks", Json::array({{{"type", "command"}, {"command", "notify-send asked"}}})}};
// Compared character for character. This text names the file with a literal ~, while the messages
// for system errors carry the full path.
const std::string kNotJson =
    "Не удалось прочитать ~/.claude/settings.json: файл не похож на JSON. "
    "Файл оставлен без изменений.";

// Our hook as installed now; the command names the token file, so it depends on the
// configuration directory of the moment.
Json ourHook() {
  // Call this only once the environment is set up, since the command is computed on each call.
  // Most tests compare whole documents, so a different timeout or an extra key here fails them.
  return {{"type", "command"}, {"command", ClaudeHooks::command()}, {"timeout", 120}};
}
// The permission group carries a matcher and the stop group below has none; the exact comparisons
// depend on that difference.
Json ourPermissionGroup() { return {{"matcher", "*"}, {"hooks", Json::array({ourHook()})}}; }
Json ourStopGroup() { return {{"hooks", Json::array({ourHook()})}}; }

// `text` as one single-quoted shell word.
std::string shellWord(const std::string& text) {
  // Nothing is special inside single quotes except the quote itself, so each one closes the word,
  // adds an escaped quote and opens the word again: a'b becomes 'a'\''b'.
  std::string word = "'";
  for (char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

// Points HOME and XDG_CONFIG_HOME into a fresh temporary directory for each test, so the
// installer's real file operations land there. The paths are built here from that directory rather
// than asked of ClaudeHooks, so a wrong path in the installer shows as a failure.
class ClaudeHooksTest : public ::testing::Test {
 protected:
  std::filesystem::path settings() const { return home_.path() / ".claude" / "settings.json"; }
  std::filesystem::path backup() const {
    return home_.path() / ".claude" / "settings.json.quorell-backup";
  }
  // Replaces the whole content and creates the parent directories first. The stream is a
  // temporary, so the data is flushed and the file closed before the next statement reads it.
  void put(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }
  // Gives nullopt when the file cannot be opened, which keeps a missing file apart from an empty
  // one. A link loop or an unreadable file also gives nullopt, so comparing before and after still
  // works for those.
  static std::optional<std::string> contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    // With an empty file this inserts nothing and sets failbit on `out`, but str() still returns
    // "", as the empty-file test needs.
    out << in.rdbuf();
    return out.str();
  }
  // A missing file reads as JSON null, which differs from an empty object, so a test expecting {}
  // fails if nothing was written. Text that is there but malformed makes parse throw.
  Json file() const { return Json::parse(contents(settings()).value_or("null")); }

  // Must agree with the XDG_CONFIG_HOME value that config_ sets below.
  std::filesystem::path tokenFile() const { return home_.path() / "config/quorell/claude-hook-token"; }

  // The order of these members matters: both variables are initialised from home_.path(), so the
  // directory has to be constructed first. Destruction runs in reverse, and the directory goes
  // last.
  TempDirectory home_;
  ScopedEnv env_{"HOME", home_.path().string()};
  ScopedEnv config_{"XDG_CONFIG_HOME", (home_.path() / "config").string()};
};

TEST_F(ClaudeHooksTest, PathsFollowHome) {
  EXPECT_EQ(ClaudeHooks::settingsPath(), settings());
  EXPECT_EQ(ClaudeHooks::backupPath(), backup());
}

TEST_F(ClaudeHooksTest, ReadsMissingAndEmptyFilesAsEmptyObjects) {
  // Nothing has been created yet, not even .claude. If readSettings returned a Failure, std::get
  // would throw and the test would fail.
  EXPECT_EQ(std::get<Json>(ClaudeHooks::readSettings()), Json::object());
  // Zero bytes count as an empty object, but a file holding only whitespace does not: the next
  // test lists " \n" as not JSON.
  put(settings(), "");
  EXPECT_EQ(std::get<Json>(ClaudeHooks::readSettings()), Json::object());
  put(settings(), R"({"b": 1, "a": {"c": [true]}})");
  EXPECT_EQ(std::get<Json>(ClaudeHooks::readSettings()),
            Json::parse(R"({"a": {"c": [true]}, "b": 1})"));
}

TEST_F(ClaudeHooksTest, WhatIsNotAJsonObjectIsNotJson) {
  // The list mixes valid JSON of the wrong type, a cut-off object, two values in a row, bare
  // whitespace, and an object after a byte order mark. nlohmann skips that mark, so the last one
  // fails on the byte FF, which is not valid UTF-8.
  for (std::string content : {"[]", "[{\"hooks\": {}}]", "null", "\"text\"", "{", "{} {}", " \n",
                              "\xEF\xBB\xBF{\"x\": \"\xFF\"}"}) {
    put(settings(), content);
    auto read = ClaudeHooks::readSettings();
    ASSERT_TRUE(std::holds_alternative<ClaudeHooks::Failure>(read)) << content;
    EXPECT_EQ(std::get<ClaudeHooks::Failure>(read).kind, ClaudeHooks::Failure::Kind::notJson);
    EXPECT_EQ(ClaudeHooks::description(std::get<ClaudeHooks::Failure>(read)), kNotJson);
  }
}

// A file the system will not give is told apart from one that is not JSON: the first names the
// path and the reason, the second says the file was left as it is. Neither is ever written.
TEST_F(ClaudeHooksTest, CannotReadAndNotJsonAreToldApartAndTheFileStaysAsItWas) {
  const std::string path = settings().string();
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string problem;
  };
  // The lambdas only describe the setup; they run in the loop below, after the directory has been
  // cleared. Each problem is the exact text expected from both reading and applying.
  std::vector<Case> cases = {
      {"not JSON", [&] { put(settings(), "{\"theme\": \"dark\",}"); }, kNotJson},
      {"an array", [&] { put(settings(), "[1, 2]"); }, kNotJson},
      {"a directory in its place",
       [&] { std::filesystem::create_directories(settings()); },
       "Не удалось прочитать " + path + ": Is a directory."},
      {"a link to itself",
       [&] {
         // The link's target is relative, so it resolves within .claude to the link itself, and
         // opening it fails with the loop error.
         std::filesystem::create_directories(settings().parent_path());
         std::filesystem::create_symlink("settings.json", settings());
       },
       "Не удалось прочитать " + path + ": Too many levels of symbolic links."},
  };
  // Permission bits do not stop root from reading.
  if (::geteuid() != 0) {
    cases.push_back({"no read permission",
                     [&] {
                       // The content has to be written first, because put could not open the file
                       // once its permissions are gone.
                       put(settings(), "{\"theme\": \"dark\"}");
                       std::filesystem::permissions(settings(), std::filesystem::perms::none);
                     },
                     "Не удалось прочитать " + path + ": Permission denied."});
  }
  for (const Case& c : cases) {
    // Clears whatever the previous case left, including a lock file or a link, so the check that
    // no backup exists speaks for this case alone.
    std::filesystem::remove_all(settings().parent_path());
    c.arrange();
    const auto before = contents(settings());
    auto read = ClaudeHooks::readSettings();
    ASSERT_TRUE(std::holds_alternative<ClaudeHooks::Failure>(read)) << c.name;
    EXPECT_EQ(ClaudeHooks::description(std::get<ClaudeHooks::Failure>(read)), c.problem) << c.name;
    // Switching the hooks off has to fail in the same way as switching them on, and `installed` is
    // false in both outcomes.
    for (bool enabled : {true, false}) {
      EXPECT_EQ(ClaudeHooks::apply(enabled), (ClaudeHooks::Outcome{c.problem, false})) << c.name;
      EXPECT_EQ(contents(settings()), before) << c.name;
      EXPECT_FALSE(std::filesystem::exists(backup())) << c.name;
    }
    // On a file it cannot use, updateOutdated reports no problem and leaves the file alone; only
    // apply passes the message on.
    EXPECT_EQ(ClaudeHooks::updateOutdated(), std::nullopt) << c.name;
    EXPECT_EQ(contents(settings()), before) << c.name;
  }
}

TEST_F(ClaudeHooksTest, InstallKeepsOtherSettingsAndHooksAndAppendsOurGroups) {
  // PreToolUse is an event we do not install into, and "Odd" is not even an array. Both must come
  // through an install unchanged.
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
  // Our group goes after the existing one, so the order of other people's hooks is kept. Stop did
  // not exist and is created.
  expected["hooks"]["PermissionRequest"] = Json::array({kOtherGroup, ourPermissionGroup()});
  expected["hooks"]["Stop"] = Json::array({ourStopGroup()});
  EXPECT_EQ(file(), expected);
}

// The receiver no longer hears what earlier commands send (form-typed posts, then posts
// without the token), so hooks they installed are rewritten with today's command, and the token
// file it names is made; everything else in the file stays.
TEST_F(ClaudeHooksTest, HooksOfAnEarlierVersionAreUpdatedAndTheRestKept) {
  for (const std::string& earlierCommand : {kEarlierCommand, kCommandWithoutToken}) {
    // Without this the second pass would find the token file made by the first and prove nothing
    // about creating it.
    std::filesystem::remove_all(tokenFile().parent_path());
    Json earlierHook = ourHook();
    // Only the command differs from today's hook; the matcher and timeout already match, so the
    // expected result is simply today's groups.
    earlierHook["command"] = earlierCommand;
    const Json original = {
        {"model", "opus"},
        {"hooks",
         {{"PermissionRequest",
           Json::array({kOtherGroup, {{"matcher", "*"}, {"hooks", Json::array({earlierHook})}}})},
          {"Stop", Json::array({{{"hooks", Json::array({earlierHook})}}})}}}};
    put(settings(), original.dump());
    ASSERT_TRUE(ClaudeHooks::isOutdated(original)) << earlierCommand;
    // nullopt means that no problem occurred, not that nothing was done: here the file is
    // rewritten, and further down the same value comes back when it is left alone.
    EXPECT_EQ(ClaudeHooks::updateOutdated(), std::nullopt);
    Json expected = original;
    expected["hooks"]["PermissionRequest"] = Json::array({kOtherGroup, ourPermissionGroup()});
    expected["hooks"]["Stop"] = Json::array({ourStopGroup()});
    EXPECT_EQ(file(), expected) << earlierCommand;
    EXPECT_FALSE(ClaudeHooks::isOutdated(file()));
    EXPECT_EQ(TempDirectory::mode(tokenFile()), 0600) << earlierCommand;
    EXPECT_TRUE(HookToken::parse(contents(tokenFile()).value_or(""))) << earlierCommand;
  }
  // Current hooks, and a file without ours, are left exactly as they are.
  const auto current = contents(settings());
  EXPECT_EQ(ClaudeHooks::updateOutdated(), std::nullopt);
  EXPECT_EQ(contents(settings()), current);
  // dump() gives compact text, while the installer writes indented text with a final newline. Even
  // a rewrite with equal values would therefore change the bytes and be caught.
  const std::string without = Json{{"hooks", {{"Stop", Json::array({kOtherGroup})}}}}.dump();
  put(settings(), without);
  EXPECT_EQ(ClaudeHooks::updateOutdated(), std::nullopt);
  EXPECT_EQ(contents(settings()), without);
}

// The command passes the token file's header line as it is; the secret itself never stands in
// the agent's settings, and installing again or removing keeps it.
TEST_F(ClaudeHooksTest, InstallingMakesThePrivateTokenFileTheCommandSends) {
  // With no umask bits to take away, a file created with the usual 0666 would stay readable by
  // everyone. Mode 0600 must therefore come from the code that makes the file.
  ScopedUmask noMask(0);
  ASSERT_EQ(ClaudeHooks::apply(true), (ClaudeHooks::Outcome{std::nullopt, true}));
  EXPECT_EQ(TempDirectory::mode(tokenFile()), 0600);
  const auto text = contents(tokenFile());
  ASSERT_TRUE(text);
  const auto token = HookToken::parse(*text);
  ASSERT_TRUE(token);
  EXPECT_EQ(contents(settings())->find(*token), std::string::npos);
  // curl reads header lines from a file when -H is given @ and a path. The space on either side
  // makes the test match the complete quoted argument, not just a part of it.
  EXPECT_NE(file()["hooks"]["Stop"][0]["hooks"][0]["command"].get<std::string>().find(
                " -H \"@" + tokenFile().string() + "\" "),
            std::string::npos);
  ASSERT_EQ(ClaudeHooks::apply(false).problem, std::nullopt);
  ASSERT_EQ(ClaudeHooks::apply(true).problem, std::nullopt);
  EXPECT_EQ(contents(tokenFile()), text);
}

// Hooks that are current but whose token file went missing get it back at start-up; with no
// hooks installed nothing is made at all.
TEST_F(ClaudeHooksTest, UpdatingMakesAMissingTokenFileOnlyWhenHooksAreInstalled) {
  EXPECT_EQ(ClaudeHooks::updateOutdated(), std::nullopt);
  // The directory itself must be absent, which also rules out a lock file, since edits put theirs
  // beside the settings.
  EXPECT_FALSE(std::filesystem::exists(settings().parent_path()));
  EXPECT_FALSE(std::filesystem::exists(tokenFile()));

  ASSERT_EQ(ClaudeHooks::apply(true).problem, std::nullopt);
  // The installed command stays current, so the settings need no edit; the unchanged bytes checked
  // below show that only the token file was made again.
  std::filesystem::remove(tokenFile());
  const auto installed = contents(settings());
  EXPECT_EQ(ClaudeHooks::updateOutdated(), std::nullopt);
  EXPECT_TRUE(HookToken::parse(contents(tokenFile()).value_or("")));
  EXPECT_EQ(contents(settings()), installed);
}

// Whatever the configuration directory is called, the shell hands curl the file's path intact.
TEST_F(ClaudeHooksTest, TheTokenPathSurvivesTheShell) {
  // Double quotes, $, backquotes and backslashes keep their meaning inside double quotes, and the
  // single quotes and spaces would matter outside them. Were $HOME or `id` expanded, the printed
  // path would differ.
  const std::filesystem::path odd = home_.path() / "my \"conf\" $HOME `id` \\ 'x'";
  ScopedEnv config("XDG_CONFIG_HOME", odd.string());
  // A curl that only prints its arguments, one per line.
  const std::string script =
      "curl() { for a in \"$@\"; do printf '%s\\n' \"$a\"; done; }; " + ClaudeHooks::command();
  const auto out = home_.path() / "args.txt";
  // system() already runs a shell, so the script is quoted as one word for the inner sh, and the
  // outer shell only does the redirection. The shell function is found before any curl program, so
  // no request is sent.
  const std::string shell = "/bin/sh -c " + shellWord(script) + " > " + shellWord(out.string());
  ASSERT_EQ(std::system(shell.c_str()), 0);
  // The newline at the end, and the one put in front for the search, force a match on a complete
  // output line. A path split at a space or cut short would not match.
  const std::string expected = "@" + (odd / "quorell" / "claude-hook-token").string() + "\n";
  EXPECT_NE(contents(out).value_or("").find("\n" + expected), std::string::npos)
      << contents(out).value_or("");
}

TEST_F(ClaudeHooksTest, InstallingTwiceKeepsOneGroupPerEvent) {
  put(settings(), Json{{"hooks", {{"Stop", Json::array({kOtherGroup})}}}}.dump());
  ASSERT_EQ(ClaudeHooks::apply(true).problem, std::nullopt);
  const auto first = contents(settings());
  ASSERT_EQ(ClaudeHooks::apply(true).problem, std::nullopt);
  // Comparing bytes catches a duplicated group as well as any reordering or reformatting by the
  // second install.
  EXPECT_EQ(contents(settings()), first);
  EXPECT_EQ(file()["hooks"]["Stop"], Json::array({kOtherGroup, ourStopGroup()}));
  EXPECT_EQ(file()["hooks"]["PermissionRequest"], Json::array({ourPermissionGroup()}));
}

TEST_F(ClaudeHooksTest, RemovingTheLastGroupsRemovesTheKeys) {
  put(settings(), Json{{"theme", "dark"}}.dump());
  ASSERT_TRUE(ClaudeHooks::apply(true).installed);
  auto outcome = ClaudeHooks::apply(false);
  EXPECT_EQ(outcome, (ClaudeHooks::Outcome{std::nullopt, false}));
  // Once our groups are gone, the event arrays are empty and so is "hooks", and none of them is
  // left behind. The user's own key stays.
  EXPECT_EQ(file(), (Json{{"theme", "dark"}}));
}

TEST_F(ClaudeHooksTest, RemovingKeepsOtherGroupsOfTheEvent) {
  // Our group stands first here, so removal has to pick it by content, not by position.
  // PermissionRequest disappears with its only group, while "hooks" stays because Stop still has
  // one.
  put(settings(), Json{{"hooks",
                        {{"Stop", Json::array({ourStopGroup(), kOtherGroup})},
                         {"PermissionRequest", Json::array({ourPermissionGroup()})}}}}
                      .dump());
  EXPECT_EQ(ClaudeHooks::apply(false), (ClaudeHooks::Outcome{std::nullopt, false}));
  EXPECT_EQ(file(), (Json{{"hooks", {{"Stop", Json::array({kOtherGroup})}}}}));
}

TEST_F(ClaudeHooksTest, RemovingFromAMissingFileWritesAnEmptyObject) {
  EXPECT_EQ(ClaudeHooks::apply(false), (ClaudeHooks::Outcome{std::nullopt, false}));
  EXPECT_EQ(file(), Json::object());
  // There was no earlier file to copy, so no backup appears even though a settings file was
  // written.
  EXPECT_FALSE(std::filesystem::exists(backup()));
}

TEST_F(ClaudeHooksTest, InstallingIntoAMissingFileCreatesTheDirectoryAndFile) {
  EXPECT_EQ(ClaudeHooks::apply(true), (ClaudeHooks::Outcome{std::nullopt, true}));
  EXPECT_EQ(file(), (Json{{"hooks",
                           {{"PermissionRequest", Json::array({ourPermissionGroup()})},
                            {"Stop", Json::array({ourStopGroup()})}}}}));
  EXPECT_FALSE(std::filesystem::exists(backup()));
}

TEST_F(ClaudeHooksTest, WritesSortedPrettyJsonWithPlainSlashes) {
  put(settings(), R"({"zeta": "a/b", "alpha": {"y": 1, "x": [1, 2]}})");
  // Removing hooks that were never there still rewrites the file, which shows the format without
  // our hooks in it: sorted keys, two-space indents and a final newline.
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
  // The slashes must not be written as \/, which JSON also allows.
  EXPECT_NE(contents(settings())->find("http://127.0.0.1:47800/claude-hook"), std::string::npos);
}

TEST_F(ClaudeHooksTest, AnArrayFileIsNotJsonAndNothingIsWritten) {
  const std::string content = R"([{"hooks": {}}])";
  put(settings(), content);
  for (bool enabled : {true, false}) {
    auto outcome = ClaudeHooks::apply(enabled);
    EXPECT_EQ(outcome, (ClaudeHooks::Outcome{kNotJson, false}));
    EXPECT_EQ(contents(settings()), content);
    EXPECT_FALSE(std::filesystem::exists(backup()));
  }
  // Only the (empty) lock file joins it: no backup, no temporary file.
  EXPECT_EQ(TempDirectory::entries(settings().parent_path()),
            (std::vector<std::string>{".settings.json.quorell-lock", "settings.json"}));
}

TEST_F(ClaudeHooksTest, TheBackupIsMadeOnceFromTheOriginalFile) {
  // The odd spacing sets the original bytes apart from anything the installer would write, so the
  // checks below can tell a copy of the file from a copy of its values.
  const std::string original = "{\"mine\":   true}";
  put(settings(), original);
  ASSERT_EQ(ClaudeHooks::apply(true).problem, std::nullopt);
  EXPECT_EQ(contents(backup()), original);
  ASSERT_EQ(ClaudeHooks::apply(false).problem, std::nullopt);
  // By now the settings hold the installer's own output. A backup taken again at this point would
  // replace the user's original for good.
  ASSERT_EQ(ClaudeHooks::apply(true).problem, std::nullopt);
  EXPECT_EQ(contents(backup()), original);
  EXPECT_EQ(file()["mine"], true);
}

TEST_F(ClaudeHooksTest, AnEmptyFileIsStillBackedUp) {
  put(settings(), "");
  ASSERT_EQ(ClaudeHooks::apply(true), (ClaudeHooks::Outcome{std::nullopt, true}));
  // contents() would give nullopt for a missing backup, so this needs a file that exists and is
  // empty.
  EXPECT_EQ(contents(backup()), "");
}

TEST_F(ClaudeHooksTest, TheFileKeepsItsPermissions) {
  put(settings(), "{}");
  std::filesystem::permissions(settings(), std::filesystem::perms(0600));
  ASSERT_EQ(ClaudeHooks::apply(true).problem, std::nullopt);
  EXPECT_EQ(TempDirectory::mode(settings()), 0600);
  // The backup takes the mode as well; otherwise settings private to the user could be read
  // through the copy.
  EXPECT_EQ(TempDirectory::mode(backup()), 0600);
}

// Running as root, permission bits do not stop a write. A ".claude" that is a regular file
// cannot be made into a directory by anyone.
TEST_F(ClaudeHooksTest, ADirectoryThatCannotBeMadeIsReportedAndNothingChanges) {
  put(home_.path() / ".claude", "my notes");
  auto outcome = ClaudeHooks::apply(true);
  ASSERT_TRUE(outcome.problem);
  // The message has to name the path that blocked the install as well as the system's reason.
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
  // The child reports through a pipe because gtest checks made there would be lost to the parent;
  // it sends plain text and leaves the checking to this process.
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipeFds[0]);
    std::string report;
    // The order matters. The child first gets its own mount namespace, then makes all mounts
    // private so that nothing spreads back. Binding the directory onto itself turns it into a
    // mount point, and the second call on it makes that read-only, since the kernel ignores the
    // read-only flag on the first bind.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(directory.c_str(), directory.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, directory.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) !=
            0) {
      report = "no-mount";
    } else {
      auto outcome = ClaudeHooks::apply(true);
      // The first line carries the flag and the rest is the problem text, so one string comparison
      // in the parent covers both.
      report =
          (outcome.installed ? "installed\n" : "not-installed\n") + outcome.problem.value_or("");
    }
    (void)!::write(pipeFds[1], report.data(), report.size());
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  std::string report;
  char buffer[512];
  // read returns 0 only when every writing end is closed, so the parent had to close its own copy
  // first or it would wait here forever. Long reports arrive in pieces and are joined.
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, n);
  ::close(pipeFds[0]);
  int status = 0;
  // Waiting comes after the pipe is drained, so the child cannot be stuck on a full pipe. It also
  // comes before the possible skip, so no zombie is left.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  if (report == "no-mount") GTEST_SKIP() << "this process may not make a private read-only mount";
  // The lock beside the file is the first thing this program would write there.
  EXPECT_EQ(report, "not-installed\n" + settings().parent_path().string() +
                        "/.settings.json.quorell-lock: Read-only file system");
  EXPECT_EQ(contents(settings()), original);
  EXPECT_FALSE(std::filesystem::exists(backup()));
}

// Dotfile managers keep the settings elsewhere and link them in: the hooks land in the final
// target, the links stay links, and the backup keeps its place beside the settings path.
TEST_F(ClaudeHooksTest, ALinkedSettingsFileStaysALinkAndItsTargetGetsTheHooks) {
  const std::filesystem::path dotfiles = home_.path() / "dotfiles";
  const std::filesystem::path target = dotfiles / "claude" / "settings.json";
  struct Case {
    std::string name;
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> links;  // link, names
  };
  // A relative target counts from the directory of the link that holds it. In the chain,
  // "claude/settings.json" therefore starts at dotfiles, not at .claude, and code that resolved it
  // against the first link would look in the wrong place.
  const Case cases[] = {
      {"relative", {{settings(), "../dotfiles/claude/settings.json"}}},
      {"absolute", {{settings(), target}}},
      {"a chain",
       {{settings(), dotfiles / "current.json"}, {dotfiles / "current.json", "claude/settings.json"}}},
  };
  const std::string original = R"({"theme": "dark"})";
  for (const Case& c : cases) {
    // This also removes the previous case's backup. A backup is made only once, so a leftover
    // would hide a failure to make one here.
    std::filesystem::remove_all(settings().parent_path());
    std::filesystem::remove_all(dotfiles);
    put(target, original);
    std::filesystem::create_directories(settings().parent_path());
    for (const auto& [link, names] : c.links) std::filesystem::create_symlink(names, link);

    const auto resolved = ClaudeHooks::settingsTarget();
    ASSERT_TRUE(std::holds_alternative<std::filesystem::path>(resolved)) << c.name;
    EXPECT_EQ(std::get<std::filesystem::path>(resolved), target) << c.name;
    EXPECT_EQ(ClaudeHooks::apply(true), (ClaudeHooks::Outcome{std::nullopt, true})) << c.name;
    // Renaming a new file over the settings path would replace the link with a regular file.
    // Comparing the stored target also catches a link recreated with a different spelling, such as
    // absolute instead of relative.
    for (const auto& [link, names] : c.links) {
      ASSERT_TRUE(std::filesystem::is_symlink(link)) << c.name << ": " << link;
      EXPECT_EQ(std::filesystem::read_symlink(link), names) << c.name;
    }
    const Json written = Json::parse(contents(target).value_or("null"));
    EXPECT_TRUE(ClaudeHooks::isInstalled(written)) << c.name;
    EXPECT_EQ(written["theme"], "dark") << c.name;
    EXPECT_EQ(contents(backup()), original) << c.name;
    // The lock belongs beside the final target, not beside the link, so that edits arriving by
    // different links share it. The listing also shows that no temporary file remains.
    EXPECT_EQ(TempDirectory::entries(target.parent_path()),
              (std::vector<std::string>{".settings.json.quorell-lock", "settings.json"}))
        << c.name;

    EXPECT_EQ(ClaudeHooks::apply(false), (ClaudeHooks::Outcome{std::nullopt, false})) << c.name;
    EXPECT_TRUE(std::filesystem::is_symlink(settings())) << c.name;
    // Parsed values are compared because the installer has reformatted the text, so the bytes no
    // longer match the original.
    EXPECT_EQ(Json::parse(contents(target).value_or("null")), Json::parse(original)) << c.name;
  }
}

TEST_F(ClaudeHooksTest, ALinkToAFileNotYetThereCreatesTheTarget) {
  // Not even the dotfiles directory exists, so installing has to create the target's parents as
  // well as the file behind the dangling link.
  const std::filesystem::path target = home_.path() / "dotfiles" / "settings.json";
  std::filesystem::create_directories(settings().parent_path());
  std::filesystem::create_symlink(target, settings());
  EXPECT_EQ(ClaudeHooks::apply(true), (ClaudeHooks::Outcome{std::nullopt, true}));
  EXPECT_TRUE(std::filesystem::is_symlink(settings()));
  EXPECT_TRUE(ClaudeHooks::isInstalled(Json::parse(contents(target).value_or("null"))));
}

// Every edit reads, changes and writes under the lock, so edits made at the same time (the
// settings switch and `quorell hooks install`, two installs) all land; none overwrites another
// with what it read before the other wrote.
TEST_F(ClaudeHooksTest, ConcurrentEditsAllLand) {
  put(settings(), R"({"theme": "dark"})");
  constexpr int kEditsPerWriter = 40;
  // Returns the body of a thread. The name is captured by copy because the argument is a temporary
  // that is gone before the thread uses it.
  auto writer = [](const std::string& name) {
    return [name] {
      for (int i = 0; i < kEditsPerWriter; ++i) {
        auto problem = ClaudeHooks::edit([&](ClaudeHooks::Settings settings) {
          // On the first round the key is missing, so operator[] adds a null, and push_back turns
          // that null into an array. Each edit depends on what the previous one stored, so a lost
          // write leaves a gap.
          settings[name].push_back(i);
          return settings;
        });
        EXPECT_EQ(problem, std::nullopt);
      }
    };
  };
  std::thread first(writer("first"));
  std::thread second(writer("second"));
  std::thread install([] { EXPECT_EQ(ClaudeHooks::apply(true).problem, std::nullopt); });
  first.join();
  second.join();
  install.join();

  const Json result = file();
  Json expected = Json::array();
  for (int i = 0; i < kEditsPerWriter; ++i) expected.push_back(i);
  // Each list must be exactly 0 to 39 in order. The two writers may interleave freely, but neither
  // may lose or repeat an entry of its own.
  EXPECT_EQ(result["first"], expected);
  EXPECT_EQ(result["second"], expected);
  EXPECT_EQ(result["theme"], "dark");
  EXPECT_TRUE(ClaudeHooks::isInstalled(result));
}

// These rules work on JSON values alone, so they need no temporary home. ourHook() then uses
// whatever configuration directory the process has.
TEST(ClaudeHooksRules, InstalledNeedsBothEventsWithOurCommand) {
  const Json both = {{"hooks",
                      {{"PermissionRequest", Json::array({ourPermissionGroup()})},
                       {"Stop", Json::array({ourStopGroup()})}}}};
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

  // Each document has the wrong type at a different depth: "hooks" itself, an event, or an entry
  // in an event's array. The answer must be false, not an exception from nlohmann.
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
  // PermissionRequest still holds our hook, so this one foreign command is enough to make the
  // answer false.
  otherPort["hooks"]["Stop"][0]["hooks"][0]["command"] = "curl http://127.0.0.1:47801/claude-hook";
  EXPECT_FALSE(ClaudeHooks::isInstalled(otherPort));
}

TEST(ClaudeHooksRules, RemoveDropsGroupsHoldingOurHookAndKeepsOddValues) {
  // Removal works on whole groups: this one holds our hook, so the "other" command beside it goes
  // too.
  Json mixedGroup = {
      {"hooks", Json::array({ourHook(), {{"type", "command"}, {"command", "other"}}})}};
  // The empty PermissionRequest array is dropped although it held nothing of ours. "Weird"
  // contains a number, so it does not count as a list of groups and stays whole, even with our
  // group inside.
  Json settings = {{"hooks",
                    {{"Stop", Json::array({mixedGroup, kOtherGroup})},
                     {"PermissionRequest", Json::array()},
                     {"Weird", Json::array({1, ourStopGroup()})},
                     {"Text", "x"}}}};
  EXPECT_EQ(ClaudeHooks::removeOurs(settings), (Json{{"hooks",
                                                      {{"Stop", Json::array({kOtherGroup})},
                                                       {"Weird", Json::array({1, ourStopGroup()})},
                                                       {"Text", "x"}}}}));
  // A "hooks" value that is not an object is returned as it was, without being replaced or
  // dropped.
  EXPECT_EQ(ClaudeHooks::removeOurs(Json{{"hooks", 3}}), (Json{{"hooks", 3}}));
  EXPECT_EQ(ClaudeHooks::removeOurs(Json{{"x", 1}}), (Json{{"x", 1}}));
}

TEST(ClaudeHooksRules, InstallReplacesEventValuesThatAreNotGroupArrays) {
  // Here installing differs from removing: "oops" and the array holding 1 cannot take a group, so
  // they are replaced outright and their content is lost.
  Json settings = {{"hooks", {{"Stop", "oops"}, {"PermissionRequest", Json::array({1})}}}};
  EXPECT_EQ(ClaudeHooks::installOurs(settings),
            (Json{{"hooks",
                   {{"PermissionRequest", Json::array({ourPermissionGroup()})},
                    {"Stop", Json::array({ourStopGroup()})}}}}));
  // The same goes one level up: a "hooks" string gives way to an object with our events, while
  // keys beside it are kept.
  EXPECT_EQ(ClaudeHooks::installOurs(Json{{"hooks", "none"}, {"a", 1}})["a"], 1);
  EXPECT_TRUE(ClaudeHooks::isInstalled(ClaudeHooks::installOurs(Json{{"hooks", "none"}})));
}

}  // namespace
}  // namespace quorell
