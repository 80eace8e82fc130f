// Desktop files: parsing, finding an application by ID, window class or executable, the Exec
// line, and launching.
#include "platform/desktop/desktop_entries.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "support/temp_directory.hpp"

namespace quorell {
namespace {

// Makes the parent folders too, so tests can name nested entries directly.
void write(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// `extra` lands in the main group after Exec, so it has to be whole lines, each with its own
// newline.
std::string entry(const std::string& name, const std::string& exec, const std::string& extra = "") {
  return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec + "\n" + extra;
}

TEST(DesktopEntries, ParsesTheApplicationGroupOnly) {
  // In the file the name is Text\sEditor, where \s stands for a space. The translated Name[ru]
  // must not replace the plain Name, and the keys of the action group below must not overwrite
  // those of the main group.
  auto parsed = DesktopEntries::parse(
      "# comment\n[Desktop Entry]\nType=Application\nName=Text\\sEditor\nName[ru]=Редактор\n"
      "Exec=gedit %U\nStartupWMClass=Gedit\nIcon=org.gnome.gedit\n[Desktop Action new]\nName=Other\n"
      "Exec=other\nIcon=other\n");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->name, "Text Editor");
  EXPECT_EQ(parsed->exec, "gedit %U");
  EXPECT_EQ(parsed->startupWMClass, "Gedit");
  EXPECT_EQ(parsed->icon, "org.gnome.gedit");
  // An empty Icon reads the same as no Icon. This entry has no Name either, and still parses.
  EXPECT_EQ(DesktopEntries::parse("[Desktop Entry]\nType=Application\nExec=a\nIcon=\n")->icon,
            std::nullopt);

  // Refused in turn: a type other than Application, a missing Exec, a hidden entry, empty text,
  // and text without the main group.
  EXPECT_FALSE(DesktopEntries::parse("[Desktop Entry]\nType=Link\nName=A\nExec=a\n"));
  EXPECT_FALSE(DesktopEntries::parse("[Desktop Entry]\nType=Application\nName=A\n"));
  EXPECT_FALSE(DesktopEntries::parse(entry("A", "a", "Hidden=true\n")));
  EXPECT_FALSE(DesktopEntries::parse(""));
  EXPECT_FALSE(DesktopEntries::parse("[Other]\nType=Application\nExec=a\n"));
}

TEST(DesktopEntries, ExecArgumentsUndoQuotingAndDropFieldCodes) {
  struct Case {
    std::string exec;
    std::vector<std::string> arguments;
  };
  // A field code standing alone disappears with its word, while one inside a word leaves the rest,
  // so --file=%f becomes --file=. A doubled percent gives one percent, inside quotes or out. Two
  // spaces separate words just as one does, but a quoted empty string stays as an empty argument.
  // Inside double quotes \" becomes a plain quote, so the whole echo command reaches sh as one
  // word.
  const Case cases[] = {
      {"gedit %U", {"gedit"}},
      {"\"/opt/My App/run\" --new-window %f", {"/opt/My App/run", "--new-window"}},
      {"sh -c \"echo \\\"hi\\\" > out\"", {"sh", "-c", "echo \"hi\" > out"}},
      {"app --percent=100%%  --file=%f", {"app", "--percent=100%", "--file="}},
      {"app \"\"", {"app", ""}},
      {"\"/x/100%%/run\" a", {"/x/100%/run", "a"}},
      {"", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DesktopEntries::execArguments(c.exec), c.arguments) << c.exec;
}

// Two application folders in order of priority, plus a third that does not exist and must do no
// harm. `temp` is declared first because both paths are built from it.
class DesktopEntriesDirs : public ::testing::Test {
 protected:
  DesktopEntriesDirs()
      : user(temp.path() / "user/applications"), system(temp.path() / "system/applications") {
    // The same ID in both folders with different names, so a test can tell which file won.
    write(user / "org.example.Notes.desktop", entry("Заметки", "notes-app %U"));
    write(system / "org.example.Notes.desktop", entry("System Notes", "/usr/bin/notes-app"));
    // Lies in a subfolder, starts its program through env and names its own window class, which
    // gives the ID, executable and window class lookups a harder case.
    write(system / "vendor/editor.desktop",
          entry("Editor", "env LANG=C /opt/editor/bin/editor %F", "StartupWMClass=EditorMain\n"));
    write(system / "org.example.Term.desktop", entry("Terminal", "term"));
    write(system / "readme.txt", "not an entry");
    // Built only now, because the list needs the paths initialized above; hence the optional.
    entries.emplace(std::vector<std::filesystem::path>{user, system, temp.path() / "missing"});
  }

  TempDirectory temp;
  std::filesystem::path user;
  std::filesystem::path system;
  std::optional<DesktopEntries> entries;
};

TEST_F(DesktopEntriesDirs, EarlierDirectoriesHideTheSameId) {
  auto notes = entries->byId("org.example.Notes");
  ASSERT_TRUE(notes);
  EXPECT_EQ(notes->name, "Заметки");
  EXPECT_EQ(notes->path, user / "org.example.Notes.desktop");
  // The path below the applications folder becomes the ID, with the slash turned into a dash:
  // vendor/editor.desktop is vendor-editor.
  auto editor = entries->byId("vendor-editor");
  ASSERT_TRUE(editor) << "a subdirectory becomes part of the ID";
  EXPECT_EQ(editor->name, "Editor");
  EXPECT_FALSE(entries->byId("readme"));
  EXPECT_FALSE(entries->byId("org.example.Missing"));
}

TEST_F(DesktopEntriesDirs, ApplicationsListEachIdOnceWithItsIconAndNoDisplayFlag) {
  // These files are written after `entries` was built and must still count. NoDisplay keeps an
  // entry in the list with a flag, while Hidden removes it.
  write(user / "helper.desktop", entry("Helper", "helper", "NoDisplay=true\nIcon=helper-icon\n"));
  write(user / "gone.desktop", entry("Gone", "gone", "Hidden=true\n"));
  auto applications = entries->applications();
  // The order of the result is left open, so both sides are compared sorted by ID.
  std::sort(applications.begin(), applications.end(),
            [](const auto& a, const auto& b) { return a.desktopEntryID < b.desktopEntryID; });
  // Four IDs remain out of six readable entry files: the second Notes file is covered by the
  // user's, and the hidden one is gone. Fields not given keep their defaults, such as no icon.
  std::vector<InstalledApplication> expected(4);
  expected[0] = {"helper", "Helper", "helper-icon", /*noDisplay=*/true};
  expected[1] = {"org.example.Notes", "Заметки"};
  expected[2] = {"org.example.Term", "Terminal"};
  expected[3] = {"vendor-editor", "Editor"};
  EXPECT_EQ(applications, expected);
}

TEST(DesktopEntries, ParsesTryExecAndCategories) {
  // The list ends with a semicolon, which must not add an empty category at the end.
  auto parsed = DesktopEntries::parse(
      entry("Kitty", "kitty", "TryExec=/usr/bin/kitty\nCategories=System;TerminalEmulator;\n"));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->tryExec, "/usr/bin/kitty");
  EXPECT_EQ(parsed->categories, (std::vector<std::string>{"System", "TerminalEmulator"}));
  auto plain = DesktopEntries::parse(entry("A", "a", "TryExec=\n"));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->tryExec, std::nullopt);
  EXPECT_TRUE(plain->categories.empty());
}

TEST_F(DesktopEntriesDirs, FindingByIdDirectlyGivesByIdsAnswer) {
  // A hidden file in the earlier folder still claims its ID, so the visible one in the system
  // folder must not show through.
  write(user / "org.example.Hidden.desktop", entry("Hidden", "hidden", "Hidden=true\n"));
  write(system / "org.example.Hidden.desktop", entry("Shown", "shown"));
  // The ID kde4-org.kde-okular has two dashes, the first from a slash and the second part of the
  // file name. A direct lookup cannot tell them apart from the ID alone and has to try more than
  // one path.
  write(system / "kde4/org.kde-okular.desktop", entry("Okular", "okular"));
  // Lands beside the applications folder, not in it. Turning the dash of "..-secret" into a slash
  // would lead straight to this file.
  write(system / "../secret.desktop", entry("Secret", "secret"));
  // Both lookups must agree on hits and misses alike. "vendor" is a folder and not an entry, and
  // the last ID has 7 dashes, so reading each as dash or slash gives 2^7 = 128 possible paths.
  for (const std::string id :
       {"org.example.Notes", "vendor-editor", "org.example.Term", "org.example.Hidden",
        "kde4-org.kde-okular", "org.example.Missing", "readme", "vendor", "a-b-c-d-e-f-g-h"}) {
    EXPECT_EQ(entries->byIdDirectly(id), entries->byId(id)) << id;
  }
  EXPECT_EQ(entries->byIdDirectly("org.example.Notes")->name, "Заметки");
  EXPECT_EQ(entries->byIdDirectly("kde4-org.kde-okular")->name, "Okular");
  EXPECT_FALSE(entries->byIdDirectly("org.example.Hidden")) << "the first file with the ID hides";
  // IDs that would step out of the folder, are empty or begin with a dash find nothing, even
  // though secret.desktop exists.
  for (const std::string id : {"..-secret", "../secret", "", "-secret", "a\0b"}) {
    EXPECT_FALSE(entries->byIdDirectly(id)) << id;
  }
}

TEST_F(DesktopEntriesDirs, FindsByWindowClass) {
  // The editor is found through its StartupWMClass, as neither its ID nor its name is EditorMain.
  // The notes entry is found by its ID with case ignored, although the second argument matches
  // nothing.
  EXPECT_EQ(entries->byWindowClass("editor", "EditorMain")->id, "vendor-editor");
  EXPECT_EQ(entries->byWindowClass("term", "Term")->id, "org.example.Term");
  EXPECT_EQ(entries->byWindowClass("org.example.notes", "Whatever")->id, "org.example.Notes");
  EXPECT_FALSE(entries->byWindowClass("unknown", "Unknown"));
  // Most entries here have no StartupWMClass, and empty names must not match that absence.
  EXPECT_FALSE(entries->byWindowClass("", ""));
}

TEST_F(DesktopEntriesDirs, FindsByExecutable) {
  EXPECT_EQ(entries->byExecutable("notes-app")->id, "org.example.Notes");
  // The program is the last path component after env and its LANG=C assignment have been skipped.
  // That is why "env" itself finds nothing below.
  EXPECT_EQ(entries->byExecutable("editor")->id, "vendor-editor");
  EXPECT_EQ(entries->byExecutable("term")->id, "org.example.Term");
  EXPECT_FALSE(entries->byExecutable("env"));
  EXPECT_FALSE(entries->byExecutable(""));
}

TEST_F(DesktopEntriesDirs, DefaultDirectoriesFollowTheXdgVariables) {
  ScopedEnv dataHome("XDG_DATA_HOME", (temp.path() / "home").string());
  // The relative entry is dropped, the trailing slash does not double, and the user's own data
  // folder comes before the others.
  ScopedEnv dataDirs("XDG_DATA_DIRS", "/a:relative:/b/");
  EXPECT_EQ(DesktopEntries::defaultDirectories(),
            (std::vector<std::filesystem::path>{temp.path() / "home/applications",
                                                "/a/applications", "/b/applications"}));
}

TEST_F(DesktopEntriesDirs, LaunchStartsTheProgramDetached) {
  auto marker = temp.path() / "started";
  DesktopEntry launched;
  // The double quotes are undone by the Exec parser and make one argument for sh -c; the single
  // quotes are left for the shell and protect the path.
  launched.exec = "sh -c \"echo started > '" + marker.string() + "'\"";
  // Success means only that the program was started. The file may appear later, so the loop below
  // allows 500 tries of 10 ms, about 5 s.
  ASSERT_TRUE(DesktopEntries::launch(launched));
  // The program is not our child; wait (bounded) for its trace.
  for (int i = 0; i < 500 && !std::filesystem::exists(marker); ++i) usleep(10'000);
  EXPECT_TRUE(std::filesystem::exists(marker));

  DesktopEntry missing;
  // Even though the program runs detached, a failure to start it must come back to the caller.
  missing.exec = "/nonexistent/program";
  EXPECT_FALSE(DesktopEntries::launch(missing));
  // A default entry has an empty Exec, so there is no program to start.
  EXPECT_FALSE(DesktopEntries::launch(DesktopEntry{}));
}

}  // namespace
}  // namespace quorell
