#include "app/gnome_extension_command.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/temp_directory.hpp"

namespace quorell {
namespace {

namespace fs = std::filesystem;

std::string textOf(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class GnomeExtensionCommandTest : public ::testing::Test {
 protected:
  GnomeExtensionCommandEnvironment env() {
    return GnomeExtensionCommandEnvironment{fs::path(QUORELL_SOURCE_DIR) / "resources",
                                            home_.path(),
                                            [this] { return report_; },
                                            [this] {
                                              ++enabledNow_;
                                              return true;
                                            },
                                            [this] {
                                              ++enabledAtLogin_;
                                              return true;
                                            },
                                            [] { return true; }};
  }

  int run(std::vector<std::string> args) {
    out_.str("");
    err_.str("");
    return runGnomeExtensionCommand(args, out_, err_, env());
  }

  fs::path installed(const char* name) const {
    return home_.path() / "gnome-shell/extensions/quorell-focus@quorell.org" / name;
  }
  static fs::path shipped(const char* generation, const char* name) {
    return fs::path(QUORELL_SOURCE_DIR) / "resources/gnome-shell" / generation /
           "quorell-focus@quorell.org" / name;
  }

  TempDirectory home_;
  GnomeShellExtensionReport report_;
  int enabledNow_ = 0;
  int enabledAtLogin_ = 0;
  std::ostringstream out_;
  std::ostringstream err_;
};

TEST_F(GnomeExtensionCommandTest, InstallsTheGenerationOfTheRunningShell) {
  struct Case {
    const char* version;
    const char* generation;
  };
  for (const Case c : {Case{"43.9", "43"}, Case{"48.7", "45"}, Case{"44.1", "43"}}) {
    SCOPED_TRACE(c.version);
    report_ = GnomeShellExtensionReport{true, c.version, std::nullopt, ""};
    ASSERT_EQ(run({"install"}), 0) << err_.str();
    for (const char* name : {"extension.js", "metadata.json"}) {
      EXPECT_EQ(textOf(installed(name)), textOf(shipped(c.generation, name))) << name;
    }
    // The Shell did not see the folder at its start: only the next login loads it.
    EXPECT_NE(out_.str().find("next login"), std::string::npos) << out_.str();
  }
  EXPECT_EQ(enabledNow_, 0);
  EXPECT_EQ(enabledAtLogin_, 3);
}

TEST_F(GnomeExtensionCommandTest, EnablesAtOnceWhatTheShellAlreadyKnows) {
  report_ = GnomeShellExtensionReport{true, "48.7", std::nullopt, ""};
  ASSERT_EQ(run({"gnome-extension", "install"}), 0);
  // The same files, which the Shell found at its start and keeps disabled.
  report_.state = gnome_shell_state::kDisabled;
  ASSERT_EQ(run({"install"}), 0);
  EXPECT_EQ(enabledNow_, 1);
  EXPECT_NE(out_.str().find("gnome-extension: enabled\n"), std::string::npos) << out_.str();
  // Files of another generation replaced: the Shell keeps the code it loaded until it restarts.
  report_ = GnomeShellExtensionReport{true, "43.9", gnome_shell_state::kOutOfDate, ""};
  ASSERT_EQ(run({"install"}), 0);
  EXPECT_EQ(enabledNow_, 1);
  EXPECT_NE(out_.str().find("next login"), std::string::npos) << out_.str();
}

TEST_F(GnomeExtensionCommandTest, WithoutAShellTakesTheVersionGivenOrRefuses) {
  ASSERT_EQ(run({"install"}), 1);
  EXPECT_NE(err_.str().find("quorell gnome-extension install 48"), std::string::npos);
  EXPECT_FALSE(fs::exists(installed("extension.js")));
  ASSERT_EQ(run({"install", "46"}), 0) << err_.str();
  EXPECT_EQ(textOf(installed("extension.js")), textOf(shipped("45", "extension.js")));
  EXPECT_EQ(run({"install", "42.3"}), 1);
  EXPECT_NE(err_.str().find("43 or later"), std::string::npos);
  EXPECT_EQ(run({}), 2);
  EXPECT_EQ(run({"remove"}), 2);
}

TEST_F(GnomeExtensionCommandTest, StatusTellsTheShellsView) {
  report_ = GnomeShellExtensionReport{true, "43.9", gnome_shell_state::kError, "SyntaxError:\nbad"};
  ASSERT_EQ(run({"status"}), 0);
  EXPECT_EQ(out_.str(), "shell: GNOME Shell 43.9\nextension: failed (SyntaxError: bad)\n");
}

}  // namespace
}  // namespace quorell
