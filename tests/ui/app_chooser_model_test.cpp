// The chooser's menu of running applications and the choice made from a desktop entry.
#include "ui/app_chooser_model.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <locale>

#include "platform/base/atomic_file.hpp"
#include "platform/desktop/desktop_entries.hpp"
#include "support/temp_directory.hpp"

namespace quorell {
namespace {

// An identifier or name can be missing, as opposed to empty; the menu test below uses both forms.
// Passing false for regular makes an application the menu leaves out.
RunningApplication app(std::optional<std::string> id, std::optional<std::string> name,
                       bool regular = true) {
  RunningApplication a;
  a.desktopEntryID = std::move(id);
  a.displayName = std::move(name);
  a.isRegular = regular;
  return a;
}

// Case-insensitive collation in the way a person reads names: upper and lower case of one
// letter sort together, ties broken by the plain order.
bool foldedLess(const std::string& a, const std::string& b) {
  // The classic locale is named explicitly, so the order does not depend on the language settings
  // of the machine running the tests.
  const auto& collate = std::use_facet<std::collate<char>>(std::locale::classic());
  auto fold = [](std::string s) {
    // The cast matters for UTF-8 text: where char is signed, the bytes of Cyrillic letters are
    // negative, and std::tolower is undefined for such values.
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  const std::string fa = fold(a), fb = fold(b);
  const int order = collate.compare(fa.data(), fa.data() + fa.size(), fb.data(), fb.data() + fb.size());
  if (order != 0) return order < 0;
  // Puts "Alpha" before "alpha", since A is 65 and a is 97. Without this step the two would count
  // as equal and their order would depend on the input.
  return a < b;
}

TEST(AppChooserModelTest, MenuListsRegularApplicationsWithAnIdentifierButNeverThisOne) {
  // Two of six remain. This program itself, the missing and the empty identifier, and the
  // non-regular panel drop out. A missing name does not exclude an application: "code" is shown as
  // "?", which sorts before the Cyrillic name.
  const auto items = AppChooserModel::runningItems(
      {app("org.gnome.TextEditor", "Текстовый редактор"), app("quorell", "Quorell"),
       app(std::nullopt, "Без идентификатора"), app("panel", "Панель", false),
       app("code", std::nullopt), app("", "Пустой")},
      foldedLess);
  EXPECT_EQ(items, (std::vector<AppMenuItem>{{"code", "?"},
                                              {"org.gnome.TextEditor", "Текстовый редактор"}}));
}

TEST(AppChooserModelTest, NamesDifferingOnlyInCaseSortTogetherByTheInjectedComparison) {
  // The lower-case form of each pair comes first in the input, so merely keeping the input order
  // for equal names would fail.
  const auto items = AppChooserModel::runningItems(
      {app("z", "zed"), app("b", "beta"), app("a2", "alpha"), app("B", "Beta"), app("a1", "Alpha")},
      foldedLess);
  std::vector<std::string> names;
  for (const auto& item : items) names.push_back(item.name);
  // A plain byte order would put every capital first: Alpha, Beta, alpha, beta, zed.
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "alpha", "Beta", "beta", "zed"}));
}

TEST(AppChooserModelTest, LabelAndClearItemFollowTheChoice) {
  // An empty choice shows the placeholder passed in; a chosen name replaces it.
  EXPECT_EQ(AppChooserModel::label({}, "Приложение"), "Приложение");
  EXPECT_FALSE(AppChooserModel::showsClear({}));
  const AppChoice chosen{"code", "Code"};
  EXPECT_EQ(AppChooserModel::label(chosen, "Приложение"), "Code");
  EXPECT_TRUE(AppChooserModel::showsClear(chosen));
  EXPECT_EQ(AppChooserModel::clearApp(), AppChoice{});
  EXPECT_EQ(AppChooserModel::pickRunning({"code", "Code"}), chosen);
  // "?" is what the menu shows for a missing name, so picking it stores no name rather than a
  // literal question mark.
  EXPECT_EQ(AppChooserModel::pickRunning({"code", "?"}), (AppChoice{"code", std::nullopt}));
}

TEST(AppChooserModelTest, DesktopEntryIDIsThePathBelowTheApplicationsFolder) {
  // Folders below "applications" are joined to the file name with hyphens, and the .desktop suffix
  // is dropped: a/b/c.desktop becomes a-b-c. Dots inside the name stay. A path outside such a
  // folder, or with another suffix, has no identifier.
  struct Case {
    std::string path;
    std::optional<std::string> id;
  } cases[] = {
      {"/usr/share/applications/org.gnome.TextEditor.desktop", "org.gnome.TextEditor"},
      {"/home/u/.local/share/applications/kde/org.kde.kate.desktop", "kde-org.kde.kate"},
      {"/usr/share/applications/a/b/c.desktop", "a-b-c"},
      {"/tmp/elsewhere/app.desktop", std::nullopt},
      {"/usr/share/applications/readme.txt", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(AppChooserModel::desktopEntryID(c.path), c.id) << c.path;
}

TEST(AppChooserModelTest, PickFromFolderTakesTheIDAndTheNameWithEveryAppRemoved) {
  TempDirectory temp;
  // The folder must have this name, because the identifier is derived from the part of the path
  // below it.
  const auto folder = temp.path() / "applications";
  std::filesystem::create_directories(folder);
  auto write = [&](const std::string& file, const std::string& text) {
    // The temporary stream is destroyed at the end of this statement, so the text is flushed and
    // the file closed before its path is handed out.
    std::ofstream(folder / file) << text;
    return (folder / file).string();
  };
  // Name lookup is passed in as a function. It yields nothing when the file cannot be read or its
  // text does not parse as an entry.
  const auto readName = [](const std::string& path) -> std::optional<std::string> {
    auto text = readWholeFile(path, 1 << 20);
    if (!text) return std::nullopt;
    auto entry = DesktopEntries::parse(*text);
    if (!entry) return std::nullopt;
    return entry->name;
  };
  const std::string middle = write("my.desktop",
                                   "[Desktop Entry]\nType=Application\nName=My.app Studio.app\n"
                                   "Exec=studio\n");
  // ".app" is removed in the middle of the name as well as at its end, so "My.app Studio.app"
  // becomes "My Studio".
  EXPECT_EQ(AppChooserModel::pickFromFolder(middle, readName),
            (AppChoice{"my", "My Studio"}));
  const std::string link = write("link.desktop", "[Desktop Entry]\nType=Link\nName=L\nURL=x\n");
  // This file has a name and lies in the right folder; its Type=Link is what rules it out.
  EXPECT_EQ(AppChooserModel::pickFromFolder(link, readName), std::nullopt);
  EXPECT_EQ(AppChooserModel::pickFromFolder((folder / "missing.desktop").string(), readName),
            std::nullopt);
  const auto outside = temp.path() / "outside.desktop";
  std::ofstream(outside) << "[Desktop Entry]\nType=Application\nName=O\nExec=o\n";
  // The entry itself is valid, but its path gives no identifier, so a readable name is not enough.
  EXPECT_EQ(AppChooserModel::pickFromFolder(outside.string(), readName), std::nullopt);
}

InstalledApplication installed(std::string id, std::string name, bool noDisplay = false,
                               bool hidden = false) {
  InstalledApplication a;
  a.desktopEntryID = std::move(id);
  a.name = std::move(name);
  // Reads the member, not the parameter: id has been moved from by now and its content is
  // unspecified.
  a.icon = "icon-" + a.desktopEntryID;
  a.noDisplay = noDisplay;
  a.hidden = hidden;
  return a;
}

TEST(AppChooserModelTest, InstalledListShowsOnlyMenuEntriesSortedByName) {
  // Three of eight remain. Entries marked noDisplay or hidden, this program, an empty identifier
  // and a name made of spaces are left out. "files" comes before "Studio" because case is ignored,
  // and "Studio.app" loses its suffix.
  const auto items = AppChooserModel::installedItems(
      {installed("zed", "Zed"), installed("helper", "Helper", /*noDisplay=*/true),
       installed("gone", "Gone", false, /*hidden=*/true), installed("quorell", "Quorell"),
       installed("", "No ID"), installed("blank", "  "), installed("studio", "Studio.app"),
       installed("files", "files")},
      foldedLess);
  const std::vector<InstalledItem> expected{{"files", "files", "icon-files"},
                                            {"studio", "Studio", "icon-studio"},
                                            {"zed", "Zed", "icon-zed"}};
  EXPECT_EQ(items, expected);
}

TEST(AppChooserModelTest, SearchMatchesAnyPartOfTheNameIgnoringCaseInEveryScript) {
  const std::vector<InstalledItem> items{
      {"notes", "Заметки"}, {"term", "Терминал"}, {"code", "Code Editor"}, {"files", "Files"}};
  struct Case {
    std::string query;
    std::vector<std::string> ids;
  };
  // The query is trimmed, and a blank one keeps the whole list. Matches must be contiguous, so
  // "fils" does not find "Files". "заМЕТ" finding "Заметки" needs case folding beyond ASCII.
  const std::vector<Case> cases{
      {"", {"notes", "term", "code", "files"}},
      {"   ", {"notes", "term", "code", "files"}},
      {"заМЕТ", {"notes"}},
      {"ТЕРМ", {"term"}},
      {"е", {"notes", "term"}},  // Cyrillic е, not Latin e
      {"e", {"code", "files"}},
      {"EDITOR", {"code"}},
      {" files ", {"files"}},
      {"fils", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> ids;
    for (const auto& item : AppChooserModel::filterByName(items, c.query)) ids.push_back(item.entryID);
    // Compared in order as well: filtering keeps the sequence of the input list.
    EXPECT_EQ(ids, c.ids) << c.query;
  }
}

TEST(AppChooserModelTest, PickingAnInstalledApplicationChoosesItsIDAndName) {
  // The icon, the third value, is not carried into the choice.
  EXPECT_EQ(AppChooserModel::pickInstalled({"org.example.Studio", "Studio Pro", "studio"}),
            (AppChoice{"org.example.Studio", "Studio Pro"}));
}

}  // namespace
}  // namespace quorell
