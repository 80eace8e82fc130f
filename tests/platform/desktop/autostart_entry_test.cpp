// The login item on real files in a scratch configuration directory.
#include "platform/desktop/autostart_entry.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/desktop/desktop_entries.hpp"
#include "support/temp_directory.hpp"

namespace quorell {
namespace {

// A file that cannot be opened gives an empty string, not an error.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class AutostartEntryTest : public ::testing::Test {
 protected:
  // This folder is not created by the fixture, so a test either relies on registerItem to make it
  // or makes it itself.
  std::filesystem::path directory() const { return temp_.path() / "config" / "autostart"; }

  // Must stay ahead of `entry_`, whose initializer calls directory() and so reads `temp_`.
  TempDirectory temp_;
  AutostartEntry entry_{directory(), "/opt/quorell/bin/quorell"};
};

TEST_F(AutostartEntryTest, RegisterWritesAnEntryTheSessionCanStartAndUnregisterRemovesIt) {
  EXPECT_FALSE(entry_.isEnabled());
  // An empty optional means success; on failure the optional holds the text to show.
  EXPECT_EQ(entry_.registerItem(), std::nullopt);
  EXPECT_TRUE(entry_.isEnabled());
  EXPECT_EQ(entry_.path(), directory() / "quorell.desktop");

  const std::string text = readFile(entry_.path());
  // Reading the file back through the project's own parser checks what a launcher would start,
  // independent of how the text is laid out.
  const auto parsed = DesktopEntries::parse(text);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(DesktopEntries::execArguments(parsed->exec),
            std::vector<std::string>{"/opt/quorell/bin/quorell"});
  // The newlines on both sides make sure the key stands as a whole line, not as part of a longer
  // one.
  EXPECT_NE(text.find("\nX-GNOME-Autostart-enabled=true\n"), std::string::npos);
  // Written in one piece: no temporary file is left beside it.
  EXPECT_EQ(TempDirectory::entries(directory()), std::vector<std::string>{"quorell.desktop"});
  EXPECT_EQ(TempDirectory::mode(entry_.path()), 0644);

  EXPECT_EQ(entry_.unregisterItem(), std::nullopt);
  EXPECT_FALSE(entry_.isEnabled());
  EXPECT_FALSE(std::filesystem::exists(entry_.path()));
  // Nothing to remove is not a failure.
  EXPECT_EQ(entry_.unregisterItem(), std::nullopt);
}

TEST_F(AutostartEntryTest, AHiddenEntryReadsAsOffAndRegisteringTurnsItBackOn) {
  struct Case {
    std::string text;
    bool enabled;
  };
  // An existing file counts as on unless its main group says Hidden=true. Spaces around the equals
  // sign make no difference, and even an empty file reads as on.
  const std::vector<Case> cases = {
      {"[Desktop Entry]\nType=Application\nExec=quorell\nHidden=true\n", false},
      {"[Desktop Entry]\nHidden = true\nExec=quorell\n", false},
      {"[Desktop Entry]\nType=Application\nExec=quorell\nHidden=false\n", true},
      // Only the main group counts.
      {"[Desktop Entry]\nExec=quorell\n[Desktop Action x]\nHidden=true\n", true},
      {"", true},
  };
  std::filesystem::create_directories(directory());
  for (const auto& c : cases) {
    // The temporary stream closes at the end of the statement, so the text is on disk before
    // isEnabled reads it.
    std::ofstream(entry_.path(), std::ios::trunc) << c.text;
    EXPECT_EQ(entry_.isEnabled(), c.enabled) << c.text;
  }
  // Starts again from the hidden entry, as the loop left an empty file that already reads as on.
  std::ofstream(entry_.path(), std::ios::trunc) << cases[0].text;
  EXPECT_EQ(entry_.registerItem(), std::nullopt);
  EXPECT_TRUE(entry_.isEnabled());
}

TEST_F(AutostartEntryTest, ExecCarriesAnyPathExactly) {
  // These paths hold characters with a meaning in an Exec line. A bare space would split the
  // argument, quotes, backticks, dollars and backslashes need escaping, and an unescaped %f would
  // be dropped as a field code. After the C++ escapes the second path reads
  // /tmp/a"b`c$d\e%f/quorell.
  for (const std::string program :
       {"/home/user/my apps/quorell", "/tmp/a\"b`c$d\\e%f/quorell", "/x/100%/q'uote"}) {
    const auto parsed = DesktopEntries::parse(AutostartEntry::entryText(program));
    ASSERT_TRUE(parsed.has_value()) << program;
    EXPECT_EQ(DesktopEntries::execArguments(parsed->exec), std::vector<std::string>{program});
  }
}

TEST_F(AutostartEntryTest, AFolderThatCannotBeMadeGivesTheReason) {
  // The configuration folder is a file, so nothing can go under it (whoever runs the test).
  std::ofstream(temp_.path() / "config") << "";
  const auto error = entry_.registerItem();
  ASSERT_TRUE(error.has_value());
  // Making config/autostart fails because `config` is not a directory, and the message names the
  // folder that could not be made.
  EXPECT_EQ(*error, directory().string() + ": " + std::strerror(ENOTDIR));
  EXPECT_FALSE(entry_.isEnabled());
}

TEST_F(AutostartEntryTest, AnUnwritableFolderGivesTheReason) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
  std::filesystem::create_directories(directory());
  // Read and execute let the folder be listed and entered, but creating a file in it needs write
  // permission and fails with EACCES.
  std::filesystem::permissions(directory(), std::filesystem::perms::owner_read |
                                                std::filesystem::perms::owner_exec);
  const auto error = entry_.registerItem();
  // Put back before the assertions, since a failing ASSERT leaves the test at once and would leave
  // the folder locked.
  std::filesystem::permissions(directory(), std::filesystem::perms::owner_all);
  ASSERT_TRUE(error.has_value());
  // Here the folder exists, so the message names the entry file instead of the folder.
  EXPECT_EQ(*error, entry_.path().string() + ": " + std::strerror(EACCES));
  EXPECT_FALSE(entry_.isEnabled());
}

TEST(AutostartEntry, ForThisProgramStartsThisExecutableFromTheConfigHome) {
  TempDirectory temp;
  // Has to be set before forThisProgram, which takes its folder from this variable.
  ScopedEnv config("XDG_CONFIG_HOME", temp.path().string());
  AutostartEntry entry = AutostartEntry::forThisProgram();
  EXPECT_EQ(entry.path(), temp.path() / "autostart" / "quorell.desktop");
  ASSERT_EQ(entry.registerItem(), std::nullopt);
  const auto parsed = DesktopEntries::parse(readFile(entry.path()));
  ASSERT_TRUE(parsed.has_value());
  // /proc/self/exe links to the running binary, here the test program, so the expected path holds
  // wherever the tests were built.
  EXPECT_EQ(DesktopEntries::execArguments(parsed->exec),
            std::vector<std::string>{std::filesystem::read_symlink("/proc/self/exe").string()});
}

}  // namespace
}  // namespace quorell
