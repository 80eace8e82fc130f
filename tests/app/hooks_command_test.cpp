// "quorell hooks" against a temporary home directory.
#include "app/hooks_command.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "agent/claude_hooks.hpp"
#include "support/temp_directory.hpp"

namespace quorell {
namespace {

// Sends HOME and XDG_CONFIG_HOME into a temporary directory, so the command works on a settings
// file of its own and not on that of the user running the tests.
class HooksCommand : public ::testing::Test {
 protected:
  int run(std::vector<std::string> args) {
    // Both streams are emptied first, so a check sees the output of the latest run alone.
    out_.str("");
    err_.str("");
    return runHooksCommand(args, out_, err_);
  }
  std::filesystem::path settings() const { return home_.path() / ".claude" / "settings.json"; }
  std::string settingsText() const {
    std::ifstream in(settings());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Must stay above the two ScopedEnv members: members are initialised in order of declaration,
  // and both take their value from home_.path().
  TempDirectory home_;
  ScopedEnv env_{"HOME", home_.path().string()};
  ScopedEnv config_{"XDG_CONFIG_HOME", (home_.path() / "config").string()};
  std::ostringstream out_;
  std::ostringstream err_;
};

TEST_F(HooksCommand, InstallStatusRemoveStatus) {
  EXPECT_EQ(run({"status"}), 0);
  EXPECT_EQ(out_.str(), "Хуки Claude Code не установлены.\n");
  EXPECT_FALSE(std::filesystem::exists(settings()));  // status writes nothing

  EXPECT_EQ(run({"install"}), 0);
  EXPECT_EQ(out_.str(), "Хуки Claude Code установлены в ~/.claude/settings.json.\n");
  EXPECT_EQ(err_.str(), "");
  EXPECT_TRUE(ClaudeHooks::isInstalled(nlohmann::json::parse(settingsText())));

  EXPECT_EQ(run({"status"}), 0);
  EXPECT_EQ(out_.str(), "Хуки Claude Code установлены в ~/.claude/settings.json.\n");

  EXPECT_EQ(run({"remove"}), 0);
  EXPECT_EQ(out_.str(), "Хуки Claude Code не установлены.\n");
  // Removal leaves the file in place, holding an empty object.
  EXPECT_EQ(nlohmann::json::parse(settingsText()), nlohmann::json::object());
}

TEST_F(HooksCommand, AnUnreadableFileIsReportedWithTheProblemText) {
  std::filesystem::create_directories(settings().parent_path());
  // An array is valid JSON but not an object, and it gets the same message as text that does not
  // parse.
  std::ofstream(settings()) << "[1]";
  for (const char* action : {"install", "remove", "status"}) {
    EXPECT_EQ(run({action}), 1) << action;
    EXPECT_EQ(err_.str(),
              "Не удалось прочитать ~/.claude/settings.json: файл не похож на JSON. "
              "Файл оставлен без изменений.\n");
    EXPECT_EQ(out_.str(), "");
    EXPECT_EQ(settingsText(), "[1]");
  }
}

TEST_F(HooksCommand, AWriteFailurePrintsThePlatformReason) {
  // A plain file where the directory belongs makes the write fail with the system's "Not a
  // directory" text.
  std::ofstream(home_.path() / ".claude") << "not a directory";
  EXPECT_EQ(run({"install"}), 1);
  EXPECT_NE(err_.str().find("Not a directory"), std::string::npos) << err_.str();
  EXPECT_EQ(out_.str(), "");
}

TEST_F(HooksCommand, WrongWordsPrintTheUsage) {
  // No word, an unknown word, an extra word and wrong case all end with 2, while failed work ends
  // with 1.
  for (std::vector<std::string> args :
       std::vector<std::vector<std::string>>{{}, {"enable"}, {"install", "now"}, {"INSTALL"}}) {
    EXPECT_EQ(run(args), 2);
    EXPECT_NE(err_.str().find("quorell hooks install|remove|status"), std::string::npos);
  }
  EXPECT_FALSE(std::filesystem::exists(settings()));
}

}  // namespace
}  // namespace quorell
