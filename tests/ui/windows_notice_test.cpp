// The panel says why the profile does not follow the front application, and what to do.
#include "ui/windows_notice.hpp"

#include <gtest/gtest.h>

#include "ui/menu_panel_view_model.hpp"

namespace quorell {
namespace {

// Checks the notice shown when other programs' windows cannot be seen. The first test feeds
// hiddenWindowsNotice a Wayland session for each desktop family and looks for a telling fragment
// of the text; the second puts a ready notice into a PanelState and checks its rank in
// currentNotice. The helper here sets just the session kind and family.
DesktopSession waylandOf(DesktopFamily family) {
  DesktopSession session;
  session.kind = SessionKind::wayland;
  session.family = family;
  return session;
}

TEST(WindowsNotice, NamesWhatIsMissingOnEachDesktop) {
  struct Case {
    DesktopSession session;
    bool seen;
    ShellExtension extension;
    std::optional<std::string> expectedPart;  // nullopt: no notice at all
  };
  // The GNOME rows show the choice: seen windows give no notice, while unseen ones give a text
  // that depends on the extension's state.
  const Case cases[] = {
      {waylandOf(DesktopFamily::wlroots), true, ShellExtension::notNeeded, std::nullopt},
      {waylandOf(DesktopFamily::gnome), true, ShellExtension::notNeeded, std::nullopt},
      {waylandOf(DesktopFamily::gnome), false, ShellExtension::installedNotEnabled,
       "«gnome-extensions enable quorell-focus@quorell.org»"},
      {waylandOf(DesktopFamily::gnome), false, ShellExtension::missing,
       "не установлено расширение GNOME Shell"},
      {waylandOf(DesktopFamily::plasma), false, ShellExtension::notNeeded,
       "KWin не запустил скрипт Quorell"},
      {waylandOf(DesktopFamily::other), false, ShellExtension::notNeeded,
       "не показывает другим программам свои окна"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(desktopFamilyName(c.session.family));
    const auto notice = hiddenWindowsNotice(c.session, c.seen, c.extension);
    // Stops the test on a mismatch, so expectedPart is never dereferenced while empty.
    ASSERT_EQ(notice.has_value(), c.expectedPart.has_value());
    if (notice) {
      EXPECT_NE(notice->find(*c.expectedPart), std::string::npos) << *notice;
    }
  }
}

TEST(WindowsNotice, ComesLastAmongThePanelsNotices) {
  // One paired device, trust and a named profile with a shortcut leave the windows notice as the
  // one to show.
  PanelState state;
  state.pairedDevices = 1;
  state.isTrusted = true;
  DictationProfile profile;
  profile.name = "Notes";
  profile.shortcut = Shortcut{2, 0x40000, "⌃D", std::nullopt};
  state.selectedProfile = profile;
  state.windowsNotice = "окна скрыты";
  ASSERT_TRUE(MenuPanelViewModel::currentNotice(state));
  EXPECT_EQ(MenuPanelViewModel::currentNotice(state)->text, "окна скрыты");
  // The sole change to the state, so the different text below comes from lost trust outranking the
  // windows notice.
  state.isTrusted = false;
  EXPECT_NE(MenuPanelViewModel::currentNotice(state)->text, "окна скрыты")
      << "keys that cannot be pressed matter more";
}

}  // namespace
}  // namespace quorell
