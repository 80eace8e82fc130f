// The hook token file against real files: made private from the start, kept, and read again by
// the receiver once it changed.
#include "agent/hook_token.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "agent/hook_token_file.hpp"
#include "platform/base/atomic_file.hpp"
#include "support/temp_directory.hpp"

namespace quorell {
namespace {

std::string fileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

ino_t inodeOf(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

const std::string kSecret = "0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789abcdef";

TEST(HookTokenRules, OnlyOneHeaderLineWithSixtyFourHexDigitsIsAToken) {
  const struct {
    std::string text;
    std::optional<std::string> token;
  } cases[] = {
      {"X-Quorell-Token: " + kSecret + "\n", kSecret},
      {"X-Quorell-Token: " + kSecret, kSecret},
      {"x-quorell-token:" + kSecret + "\r\n", kSecret},
      {"X-Quorell-Token: \t" + kSecret + "\n", kSecret},
      {"X-Quorell-Token: " + kSecret.substr(1) + "\n", std::nullopt},
      {"X-Quorell-Token: " + kSecret + "0\n", std::nullopt},
      {"X-Quorell-Token: " + kSecret.substr(1) + "g\n", std::nullopt},
      {"X-Quorell-Token: " + kSecret + " \n", std::nullopt},
      {"X-Quorell-Token: " + kSecret + "\n\n", std::nullopt},
      {"X-Quorell-Token: " + kSecret + "\nX-Other: 1\n", std::nullopt},
      {"X-Other-Token: " + kSecret + "\n", std::nullopt},
      {kSecret + "\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(HookToken::parse(c.text), c.token) << c.text;
}

TEST(HookTokenRules, NewTokensAreSixtyFourHexDigitsAndDiffer) {
  const std::string first = HookToken::generate();
  const std::string second = HookToken::generate();
  EXPECT_EQ(HookToken::parse(HookToken::headerLine(first)), first);
  EXPECT_EQ(first.size(), 64u);
  EXPECT_NE(first, second);
}

class HookTokenFileTest : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return config_.path() / "quorell" / "claude-hook-token"; }

  TempDirectory config_;
  ScopedEnv env_{"XDG_CONFIG_HOME", config_.path().string()};
};

TEST_F(HookTokenFileTest, LivesInTheConfigurationDirectory) { EXPECT_EQ(HookToken::path(), file()); }

// With no umask to narrow it, the mode shows what the file was created with.
TEST_F(HookTokenFileTest, IsMadePrivateOnceAndThenKept) {
  ScopedUmask noMask(0);
  ASSERT_EQ(HookToken::ensure(file()), std::nullopt);
  EXPECT_EQ(TempDirectory::mode(file()), 0600);
  EXPECT_EQ(TempDirectory::mode(file().parent_path()), 0700);
  const std::string text = fileText(file());
  ASSERT_TRUE(HookToken::parse(text)) << "not a token line";
  const ino_t inode = inodeOf(file());

  ASSERT_EQ(HookToken::ensure(file()), std::nullopt);
  EXPECT_EQ(fileText(file()), text);
  EXPECT_EQ(inodeOf(file()), inode);
  // Nothing but the token file is left in the directory.
  EXPECT_EQ(TempDirectory::entries(file().parent_path()),
            std::vector<std::string>{"claude-hook-token"});
}

// A token that others may have read is no secret, and a file without one is of no use: both
// are replaced by a new private token.
TEST_F(HookTokenFileTest, AFileThatIsNotPrivateOrHoldsNoTokenIsReplaced) {
  const struct {
    std::string text;
    mode_t mode;
  } cases[] = {
      {HookToken::headerLine(kSecret), 0644},
      {HookToken::headerLine(kSecret), 0640},
      {HookToken::headerLine(kSecret), 0602},
      {"garbage\n", 0600},
      {"", 0600},
  };
  ScopedUmask noMask(0);
  for (const auto& c : cases) {
    std::filesystem::create_directories(file().parent_path());
    std::filesystem::remove(file());
    std::ofstream(file()) << c.text;
    std::filesystem::permissions(file(), std::filesystem::perms(c.mode));
    ASSERT_EQ(HookToken::ensure(file()), std::nullopt) << c.text;
    EXPECT_EQ(TempDirectory::mode(file()), 0600) << c.mode;
    const auto token = HookToken::parse(fileText(file()));
    ASSERT_TRUE(token) << c.text;
    EXPECT_NE(*token, kSecret) << c.mode;
  }
}

TEST_F(HookTokenFileTest, ADirectoryThatCannotBeMadeIsReported) {
  std::ofstream(config_.path() / "quorell") << "a file, not a directory";
  const auto problem = HookToken::ensure(file());
  ASSERT_TRUE(problem);
  EXPECT_NE(problem->find((config_.path() / "quorell").string()), std::string::npos) << *problem;
}

TEST_F(HookTokenFileTest, TheReceiverReadsTheFileAgainOnceItChanged) {
  HookTokenFile tokens(file());
  // No file: no hook request can be heard.
  EXPECT_EQ(tokens.current(), std::nullopt);

  ASSERT_EQ(HookToken::ensure(file()), std::nullopt);
  const auto first = HookToken::parse(fileText(file()));
  ASSERT_TRUE(first);
  EXPECT_EQ(tokens.current(), first);
  EXPECT_EQ(tokens.current(), first);

  // Replaced, as a new install of another process would.
  ASSERT_TRUE(replaceFileAtomically(file(), HookToken::headerLine(kSecret), 0600));
  EXPECT_EQ(tokens.current(), kSecret);

  // Made readable by others: not trusted until private again.
  std::filesystem::permissions(file(), std::filesystem::perms(0644));
  EXPECT_EQ(tokens.current(), std::nullopt);
  std::filesystem::permissions(file(), std::filesystem::perms(0600));
  EXPECT_EQ(tokens.current(), kSecret);

  // Rewritten in place with another length.
  std::ofstream(file(), std::ios::trunc) << "X-Quorell-Token: " << *first << "\r\n";
  EXPECT_EQ(tokens.current(), first);

  std::filesystem::remove(file());
  EXPECT_EQ(tokens.current(), std::nullopt);
}

TEST_F(HookTokenFileTest, ALinkInPlaceOfTheFileIsNotFollowed) {
  ASSERT_EQ(HookToken::ensure(config_.path() / "elsewhere" / "token"), std::nullopt);
  std::filesystem::create_directories(file().parent_path());
  std::filesystem::create_symlink(config_.path() / "elsewhere" / "token", file());
  HookTokenFile tokens(file());
  EXPECT_EQ(tokens.current(), std::nullopt);
}

}  // namespace
}  // namespace quorell
