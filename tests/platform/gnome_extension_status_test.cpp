#include "platform/gnome_extension_status.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace quorell {
namespace {

namespace s = gnome_shell_state;
using State = GnomeExtensionState;

GnomeShellExtensionReport shellSays(std::optional<int> state, std::string error = "") {
  return GnomeShellExtensionReport{true, "48.7", state, std::move(error)};
}

TEST(GnomeExtensionStatus, SaysWhatTheShellReports) {
  struct Case {
    const char* what;
    bool answers;
    GnomeShellExtensionReport report;
    bool installed;
    State expected;
  };
  const Case cases[] = {
      {"answers", true, shellSays(s::kEnabled), true, State::active},
      {"answers, whatever the Shell says", true, shellSays(s::kError), true, State::active},
      {"no folder, Shell knows nothing", false, shellSays(std::nullopt), false,
       State::notInstalled},
      {"folder after the Shell started", false, shellSays(std::nullopt), true,
       State::needsNewLogin},
      {"folder removed and put back", false, shellSays(s::kUninstalled), true,
       State::needsNewLogin},
      {"folder removed", false, shellSays(s::kUninstalled), false, State::notInstalled},
      {"disabled (43) / inactive (45+)", false, shellSays(s::kDisabled), true, State::disabled},
      {"found, never enabled", false, shellSays(s::kInitialized), true, State::disabled},
      {"being disabled", false, shellSays(s::kDisabling), true, State::disabled},
      {"other generation", false, shellSays(s::kOutOfDate), true, State::outOfDate},
      {"threw", false, shellSays(s::kError, "boom"), true, State::failed},
      {"enabled but silent", false, shellSays(s::kEnabled), true, State::notAnswering},
      {"being enabled", false, shellSays(s::kEnabling), true, State::notAnswering},
      {"no Shell, folder there", false, GnomeShellExtensionReport{}, true, State::shellSilent},
      {"no Shell, no folder", false, GnomeShellExtensionReport{}, false, State::notInstalled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const GnomeExtensionStatus status = gnomeExtensionStatus(c.answers, c.report, c.installed);
    EXPECT_EQ(status.state, c.expected);
    EXPECT_EQ(status.shellVersion, c.report.shellVersion);
  }
}

TEST(GnomeExtensionStatus, KeepsTheShellsErrorShortAndOnOneLine) {
  const auto status = gnomeExtensionStatus(
      false,
      shellSays(s::kError, "TypeError:\n  extensionModule.default\tis not a constructor\x1b[0m"),
      true);
  EXPECT_EQ(status.error, "TypeError: extensionModule.default is not a constructor [0m");
  // Cut at a word, counted in characters: Cyrillic takes two bytes each.
  EXPECT_EQ(cleanShellError("один два три четыре", 12), "один два…");
  EXPECT_EQ(cleanShellError("abcdefghijklmnop", 5), "abcde…");
  EXPECT_EQ(cleanShellError("short", 120), "short");
  EXPECT_EQ(cleanShellError(""), "");
}

TEST(GnomeExtensionStatus, PicksTheGenerationTheShellLoads) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"43.9", "43"},         {"44", "43"},       {"44.10", "43"},       {"45.0", "45"},
      {"46.2", "45"},         {"48.7", "45"},     {"49.rc", "45"},       {"50", "45"},
      {"42.9", std::nullopt}, {"", std::nullopt}, {"x48", std::nullopt}, {"48x", std::nullopt},
  };
  for (const auto& [version, expected] : cases) {
    EXPECT_EQ(gnomeExtensionVariant(version), expected) << version;
  }
}

std::string fileText(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Between these two lines both generations hold the same code: a fix made in one only shows
// here.
std::string focusService(const std::string& text) {
  const std::string begin = "// The focus service, the same in both generations of the extension.";
  const std::string end = "// End of the focus service.";
  const auto from = text.find(begin);
  const auto to = text.find(end);
  if (from == std::string::npos || to == std::string::npos || to < from) return {};
  return text.substr(from, to - from);
}

TEST(GnomeExtensionStatus, BothGenerationsShareTheFocusService) {
  const auto folder = std::filesystem::path(QUORELL_SOURCE_DIR) / "resources" / "gnome-shell";
  const std::string old =
      focusService(fileText(folder / "43/quorell-focus@quorell.org/extension.js"));
  const std::string module =
      focusService(fileText(folder / "45/quorell-focus@quorell.org/extension.js"));
  ASSERT_NE(old.find("class FocusService"), std::string::npos);
  EXPECT_EQ(old, module);
  EXPECT_NE(old.find("activate_full(-1, global.display.get_current_time_roundtrip())"),
            std::string::npos);
  const std::string metadata = fileText(folder / "45/quorell-focus@quorell.org/metadata.json");
  EXPECT_NE(metadata.find(R"("shell-version": ["45", "46", "47", "48", "49"])"), std::string::npos);
}

}  // namespace
}  // namespace quorell
