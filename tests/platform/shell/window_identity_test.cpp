// What the compositor says of a window, turned into the application behind it.
#include "platform/shell/window_identity.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "support/temp_directory.hpp"

namespace quorell {
namespace {

// Passes window reports through identifyWindow, with one desktop entry in a temporary folder, and
// checks the ID, name and process that come out. An ID or class that matches the entry gives the
// entry's ID, and a well-formed unknown ID is kept. Text that could not be an entry's name is
// dropped, and a window with no ID falls back on its process's executable. The last test checks
// the rule for such names directly.
struct IdentityCase {
  const char* label;
  WindowReport report;
  std::optional<std::string> id;
  std::optional<std::string> name;
};

TEST(WindowIdentity, MapsReportsToDesktopEntriesAndOtherwiseToWhatIsSafeToKeep) {
  TempDirectory applications;
  std::ofstream(applications.path() / "org.example.Editor.desktop")
      << "[Desktop Entry]\nType=Application\nName=Редактор\nExec=editor-bin %F\n"
         "StartupWMClass=EditorWindow\n";
  DesktopEntries entries({applications.path()});
  // The test's own process is used because it surely exists while the test runs, so its executable
  // can be found.
  const std::string self = *executableOfProcess(::getpid());

  // A report gives ID, class, name, process number and whether the window is regular, in that
  // order. In the last case the line break becomes a space and the direction override at the end
  // disappears, leaving "A B".
  const IdentityCase cases[] = {
      {"ID", {"org.example.Editor", "", "", 10, true}, "org.example.Editor", "Редактор"},
      {"ID with suffix, own name", {"org.example.Editor.desktop", "", "Editor", 10, true},
       "org.example.Editor", "Editor"},
      {"class only", {"", "EditorWindow", "", 10, true}, "org.example.Editor", "Редактор"},
      {"unknown ID", {"org.example.Unknown", "Unknown", "", 10, true}, "org.example.Unknown",
       "Unknown"},
      {"no ID: the process", {"", "", "Помощник", ::getpid(), true}, self, "Помощник"},
      {"path as ID", {"../../etc/passwd", "", "x", 0, true}, std::nullopt, "x"},
      {"script as ID", {"x\"); workspace.activeWindow=null; (\"", "", "", 0, true}, std::nullopt,
       std::nullopt},
      {"controls in name", {"", "Cls", "A\nB\u202e", 0, true}, std::nullopt, "A B"},
  };
  for (const auto& c : cases) {
    auto application = identifyWindow(entries, c.report);
    EXPECT_EQ(application.desktopEntryID, c.id) << c.label;
    EXPECT_EQ(application.displayName, c.name) << c.label;
    EXPECT_EQ(application.processIdentifier, c.report.pid) << c.label;
  }
  // A negative process number comes out as 0, and the mark of a window that is not regular is
  // carried over.
  WindowReport panel{"org.example.Editor", "", "", -3, false};
  auto application = identifyWindow(entries, panel);
  EXPECT_FALSE(application.isRegular);
  EXPECT_EQ(application.processIdentifier, 0);
}

TEST(WindowIdentity, DesktopEntryIDsAreNamesNotPaths) {
  for (const char* good : {"org.gnome.TextEditor", "firefox-esr", "code_oss", "a+b", "x"}) {
    EXPECT_TRUE(looksLikeDesktopEntryID(good)) << good;
  }
  for (const char* bad : {"", ".hidden", "../x", "a/b", "a b", "a\"b", "\xD0\xAF"}) {
    EXPECT_FALSE(looksLikeDesktopEntryID(bad)) << bad;
  }
  // Each of these letters would pass; it is the length of 256 that is refused.
  EXPECT_FALSE(looksLikeDesktopEntryID(std::string(256, 'a')));
}

}  // namespace
}  // namespace quorell
