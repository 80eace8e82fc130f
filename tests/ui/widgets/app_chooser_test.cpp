// The application chooser's menu over a scripted workspace, on the offscreen platform.
#include "ui/widgets/app_chooser.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <fstream>

#include "support/fake_desktop.hpp"
#include "support/qt_russian.hpp"
#include "support/temp_directory.hpp"
#include "ui/widgets/app_chooser_dialog.hpp"
#include "ui/widgets/application_icon.hpp"

namespace quorell {
namespace {

RunningApplication app(std::string id, std::string name, bool regular = true) {
  RunningApplication a;
  a.desktopEntryID = std::move(id);
  a.displayName = std::move(name);
  a.isRegular = regular;
  return a;
}

// Drives a real AppChooser over a scripted workspace. Tests change what the workspace reports,
// open the menu through openMenu() and read the results from changes_, which collects each choice
// reported by chooser_.
class AppChooserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = temp_.path() / "applications";
    std::filesystem::create_directories(folder_);
    // Out of order on purpose, with an entry for Quorell itself and one that is not regular. The
    // menu test expects those two to be left out and the rest sorted ignoring case.
    workspace_.running = {app("zeta", "zeta"), app("quorell", "Quorell"), app("b", "Beta"),
                          app("a", "alpha"), app("tray", "Tray", false), app("B2", "beta")};
    // The only running application with a desktop entry, and its icon path leads nowhere. The menu
    // test still wants an icon on each application, so a failed lookup must not leave the item
    // bare.
    workspace_.locations["a"] = write("a.desktop", "Alpha", "/nonexistent/icon.png");
    chooser_ = std::make_unique<AppChooser>(workspace_, "Приложение");
    chooser_->onChanged = [this](const AppChoice& c) { changes_.push_back(c); };
  }

  // Returns the entry's full path, ready to be put into workspace_.locations. The stream closes on
  // return, so the entry is complete on disk before the caller uses the path.
  std::string write(const std::string& file, const std::string& name, const std::string& icon = {}) {
    std::ofstream out(folder_ / file);
    out << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=" << file << "\n";
    if (!icon.empty()) out << "Icon=" << icon << "\n";
    return (folder_ / file).string();
  }

  // The menu as the user sees it when it opens.
  QStringList openMenu() {
    // The chooser fills its menu in response to this signal, so emitting it rebuilds the items
    // without putting a popup on the screen.
    emit chooser_->popup()->aboutToShow();
    QStringList texts;
    for (auto* action : chooser_->popup()->actions()) {
      // A separator has no useful text, so a dash takes its place and its position can be compared
      // too.
      texts << (action->isSeparator() ? "—" : action->text());
    }
    return texts;
  }
  // Opens "Другое…" and returns its dialog.
  AppChooserDialog* openOther() {
    // item() searches the menu as it was last built, so the menu has to be filled before the
    // lookup.
    openMenu();
    item("Другое…")->trigger();
    // trigger() has to come back while the dialog is still open, otherwise a test could never
    // press its buttons. Null here means no dialog is open.
    return chooser_->otherDialog();
  }
  static QStringList rows(const AppChooserDialog& dialog) {
    QStringList names;
    for (int row = 0; row < dialog.list()->count(); ++row) names << dialog.list()->item(row)->text();
    return names;
  }
  // An ASSERT needs a function returning void, and it leaves only this helper. The calling test
  // carries on after a failure with the selection unchanged.
  static void select(AppChooserDialog& dialog, const QString& name) {
    const auto found = dialog.list()->findItems(name, Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1) << name.toStdString();
    dialog.list()->setCurrentItem(found[0]);
  }

  // Gives the first action with exactly this text, or null. Callers trigger the result directly,
  // so the item must be in the current menu.
  QAction* item(const QString& text) {
    for (auto* action : chooser_->popup()->actions()) {
      if (action->text() == text) return action;
    }
    return nullptr;
  }

  // Members are destroyed from the bottom up, so the chooser goes before the workspace it was
  // built over.
  TempDirectory temp_;
  std::filesystem::path folder_;
  fake::ScriptedWorkspace workspace_;
  std::unique_ptr<AppChooser> chooser_;
  std::vector<AppChoice> changes_;
};

TEST_F(AppChooserTest, MenuIsBuiltFromTheRunningApplicationsEachTimeItOpens) {
  EXPECT_EQ(chooser_->toolTip(),
            "Приложение, которое выйдет вперёд, когда часы переключатся на этот профиль");
  EXPECT_EQ(chooser_->text(), "Приложение");
  EXPECT_TRUE(chooser_->labelIcon().isNull());
  const QStringList expected{"alpha", "Beta", "beta", "zeta", "—", "Другое…"};
  // Beta and beta compare equal ignoring case; either order is a correct collation.
  QStringList menu = openMenu();
  // Must hold before the items are read by index below.
  ASSERT_EQ(menu.size(), expected.size());
  EXPECT_EQ(menu[0], "alpha");
  EXPECT_EQ(QStringList({menu[1], menu[2]}).join(",").toLower(), "beta,beta");
  EXPECT_EQ(menu.mid(3), expected.mid(3));
  for (auto* action : chooser_->popup()->actions()) {
    if (!action->isSeparator() && action->text() != "Другое…") {
      EXPECT_FALSE(action->icon().isNull()) << action->text().toStdString();
    }
  }
  // Added after the menu was already built once: the next opening has to ask the workspace again
  // instead of reusing its earlier list.
  workspace_.running.push_back(app("new", "Новое"));
  EXPECT_TRUE(openMenu().contains("Новое"));
}

TEST_F(AppChooserTest, ChoosingARunningApplicationThenClearing) {
  openMenu();
  item("alpha")->trigger();
  ASSERT_EQ(changes_.size(), 1u);
  EXPECT_EQ(changes_[0], (AppChoice{"a", "alpha"}));
  EXPECT_EQ(chooser_->text(), "alpha");
  // The clearing item exists only while something is chosen, so it appears after the choice and is
  // gone again after clearing.
  EXPECT_TRUE(openMenu().contains("Не переключать приложение"));
  item("Не переключать приложение")->trigger();
  // Clearing is reported like any other choice, with an empty AppChoice as its value.
  EXPECT_EQ(changes_.back(), AppChoice{});
  EXPECT_EQ(chooser_->text(), "Приложение");
  EXPECT_FALSE(openMenu().contains("Не переключать приложение"));
}

InstalledApplication installedApp(std::string id, std::string name, bool noDisplay = false) {
  InstalledApplication a;
  a.desktopEntryID = std::move(id);
  a.name = std::move(name);
  a.noDisplay = noDisplay;
  return a;
}

TEST_F(AppChooserTest, OtherPicksAnInstalledApplicationAndCancelChangesNothing) {
  // Both ".app" pieces drop out of the name, turning "Studio.app Pro.app" into "Studio Pro", and
  // the noDisplay entry is not listed at all. The cleaned name is also the one reported and shown
  // as the choice.
  workspace_.installed = {installedApp("org.example.Studio", "Studio.app Pro.app"),
                          installedApp("helper", "Helper", /*noDisplay=*/true)};
  AppChooserDialog* dialog = openOther();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(rows(*dialog), QStringList{"Studio Pro"});
  // No row was selected by the test, so the dialog must already have a current one for the button
  // to accept.
  dialog->chooseButton()->click();
  ASSERT_EQ(changes_.size(), 1u);
  EXPECT_EQ(changes_[0], (AppChoice{"org.example.Studio", "Studio Pro"}));
  EXPECT_EQ(chooser_->text(), "Studio Pro");
  // Accepting lets go of the dialog. The old pointer must not be used after this, which is why
  // openOther() is called again.
  EXPECT_EQ(chooser_->otherDialog(), nullptr);

  dialog = openOther();
  ASSERT_NE(dialog, nullptr);
  dialog->reject();  // cancelled
  // Still the one change from the first dialog: rejecting neither reports anything nor touches the
  // current choice.
  EXPECT_EQ(changes_.size(), 1u);
  EXPECT_EQ(chooser_->choice(), (AppChoice{"org.example.Studio", "Studio Pro"}));
}

TEST_F(AppChooserTest, OtherDialogListsByIconAndNameAndTheSearchFieldFilters) {
  const std::string picture = (temp_.path() / "notes.png").string();
  QImage image(16, 16, QImage::Format_ARGB32);
  image.fill(Qt::blue);
  ASSERT_TRUE(image.save(QString::fromStdString(picture)));
  auto notes = installedApp("org.example.Notes", "Заметки");
  notes.icon = picture;
  workspace_.installed = {installedApp("org.example.Terminal", "Терминал"), notes};
  // As the application shows it: with Qt's catalogue, its Cancel is Russian too.
  QtRussian russian;
  ASSERT_TRUE(russian.installed());
  AppChooserDialog* dialog = openOther();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowTitle(), "Выбор приложения");
  QStringList buttons;
  for (auto* button : dialog->findChildren<QPushButton*>()) buttons << button->text();
  buttons.sort();
  EXPECT_EQ(buttons, (QStringList{"Выбрать", "Отмена"}));
  EXPECT_EQ(rows(*dialog), (QStringList{"Заметки", "Терминал"}));
  const QIcon icon = dialog->list()->item(0)->icon();
  ASSERT_FALSE(icon.isNull());
  EXPECT_EQ(icon.pixmap(16, 16).toImage().pixelColor(8, 8), QColor(Qt::blue));

  const QString folder = QString(QUORELL_SCREENSHOT_DIR);
  ASSERT_TRUE(QDir().mkpath(folder));
  EXPECT_TRUE(dialog->grab().save(folder + "/app_chooser_other.png"));

  // Typed as an input method would: QTest spells out only ASCII keys.
  dialog->searchField()->insert("ТЕРМ");
  EXPECT_EQ(rows(*dialog), QStringList{"Терминал"});
  dialog->searchField()->clear();
  QTest::keyClicks(dialog->searchField(), "nothing");
  EXPECT_TRUE(rows(*dialog).isEmpty());
  EXPECT_FALSE(dialog->chooseButton()->isEnabled());
  EXPECT_TRUE(dialog->nothingFound()->isVisible());
  dialog->searchField()->clear();
  EXPECT_EQ(rows(*dialog).size(), 2);
  EXPECT_FALSE(dialog->nothingFound()->isVisible());
  select(*dialog, "Терминал");
  QTest::keyClick(dialog->searchField(), Qt::Key_Return);
  ASSERT_EQ(changes_.size(), 1u);
  EXPECT_EQ(changes_[0], (AppChoice{"org.example.Terminal", "Терминал"}));
}

TEST_F(AppChooserTest, InstalledApplicationShowsItsEntrysIcon) {
  const std::string picture = (temp_.path() / "studio.png").string();
  QImage image(16, 16, QImage::Format_ARGB32);
  image.fill(Qt::red);
  ASSERT_TRUE(image.save(QString::fromStdString(picture)));
  workspace_.locations["studio"] = write("studio.desktop", "Studio", picture);
  // Only the id and the name are given. The icon has to be found through the workspace: id to
  // desktop entry, entry to its Icon line, and from there to the picture.
  chooser_->setChoice({"studio", "Studio"});
  ASSERT_FALSE(chooser_->labelIcon().isNull());
  EXPECT_EQ(chooser_->labelIcon().pixmap(16, 16).toImage().pixelColor(8, 8), QColor(Qt::red));
  ASSERT_TRUE(applicationDisplayName(workspace_, "studio"));
  EXPECT_EQ(*applicationDisplayName(workspace_, "studio"), "Studio");
  // An id without an entry gives no name at all, so callers must check before dereferencing.
  EXPECT_FALSE(applicationDisplayName(workspace_, "gone"));
}

TEST_F(AppChooserTest, SetChoiceShowsNameAndStaysSilentAndWidthIsKept) {
  AppChooser narrow(workspace_, "Выбрать приложение…", 90);
  EXPECT_EQ(narrow.width(), 90);
  // SetUp connects only chooser_, so this second chooser needs its own callback for the silence
  // check below to mean anything.
  narrow.onChanged = [this](const AppChoice& c) { changes_.push_back(c); };
  narrow.setChoice({"gone", "Очень длинное название программы"});
  EXPECT_TRUE(changes_.empty());
  EXPECT_TRUE(narrow.labelIcon().isNull());  // not installed: the name without an icon
  // The visible label is shortened to fit the 90 pixels, while text() keeps the whole name.
  EXPECT_TRUE(narrow.labelText().endsWith("…"));
  EXPECT_EQ(narrow.text(), "Очень длинное название программы");
  EXPECT_EQ(narrow.width(), 90);
}

}  // namespace
}  // namespace quorell
