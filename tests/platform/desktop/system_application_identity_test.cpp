// Processes' cgroups from a /proc tree and applications' entries from their directories.
#include "platform/desktop/system_application_identity.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "support/temp_directory.hpp"

namespace quorell {
namespace {

// The parent directories are made first because an output stream creates the file but not its
// path. The stream is a temporary, so it is flushed and closed when the statement ends and the
// text is complete before anything reads it.
void writeFile(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

TEST(SystemApplicationIdentity, ReadsAProcesssCgroupByItsNumberOnly) {
  TempDirectory temp;
  const auto proc = temp.path() / "proc";
  const std::string cgroup = "0::/user.slice/app-gnome-org.gnome.Nautilus-1234.scope\n";
  writeFile(proc / "1234/cgroup", cgroup);
  // A cgroup file outside the proc tree, which none of the lookups below may return. The numbers 0
  // and -1 must give nothing.
  writeFile(temp.path() / "cgroup", "0::/elsewhere\n");
  const SystemApplicationIdentity identity({}, proc);
  EXPECT_EQ(identity.processCgroup(1234), cgroup);
  EXPECT_EQ(identity.processCgroup(4321), std::nullopt);
  EXPECT_EQ(identity.processCgroup(0), std::nullopt);
  EXPECT_EQ(identity.processCgroup(-1), std::nullopt);

  // The real /proc: this process sits in some cgroup.
  const SystemApplicationIdentity system({});
  const auto own = system.processCgroup(static_cast<int32_t>(::getpid()));
  ASSERT_TRUE(own.has_value());
  // On cgroup v2 the line reads 0::/path, with the controller field between the colons left empty.
  // The text that was read is printed if the colons are missing.
  EXPECT_NE(own->find("::"), std::string::npos) << *own;
}

TEST(SystemApplicationIdentity, GivesWhatTheEntryNamesItsProgram) {
  TempDirectory temp;
  const auto apps = temp.path() / "applications";
  writeFile(apps / "org.telegram.desktop.desktop",
            "[Desktop Entry]\nType=Application\nName=Telegram Desktop\n"
            "Exec=/usr/bin/flatpak run --command=Telegram org.telegram.desktop -- %u\n"
            "TryExec=/var/lib/flatpak/exports/bin/org.telegram.desktop\n"
            "StartupWMClass=TelegramDesktop\nCategories=Chat;Network;\n");
  writeFile(apps / "kitty.desktop",
            "[Desktop Entry]\nType=Application\nName=kitty\nExec=kitty\n"
            "Categories=System;TerminalEmulator;\n");
  const SystemApplicationIdentity identity({apps}, temp.path() / "proc");

  ApplicationEntryFacts telegram;
  // Exec is split at its spaces, and the field code %u is left out while the bare -- before it
  // stays.
  telegram.execArguments = {"/usr/bin/flatpak", "run", "--command=Telegram",
                            "org.telegram.desktop", "--"};
  telegram.tryExec = "/var/lib/flatpak/exports/bin/org.telegram.desktop";
  telegram.startupWMClass = "TelegramDesktop";
  telegram.name = "Telegram Desktop";
  // The id is the file name less one .desktop. This id ends in .desktop itself, so taking off
  // every such ending would lose the entry.
  EXPECT_EQ(identity.entryFacts("org.telegram.desktop"), telegram);
  const auto kitty = identity.entryFacts("kitty");
  ASSERT_TRUE(kitty.has_value());
  // Set by TerminalEmulator among the Categories.
  EXPECT_TRUE(kitty->terminalEmulator);
  EXPECT_EQ(identity.entryFacts("org.example.Missing"), std::nullopt);
}

}  // namespace
}  // namespace quorell
