// Tying sound-server clients to desktop-entry IDs, with the properties real applications give
// PulseAudio and pipewire-pulse and the cgroups their launchers put them in.
#include "devices/recording_target.hpp"

#include <gtest/gtest.h>

#include "platform/doubles/memory_application_identity.hpp"

namespace quorell {
namespace {

// Checks how an audio client is tied to a desktop-entry ID from up to three kinds of evidence: its
// own properties, the text of its cgroup file and the facts of the desktop entry. The shared
// entries and clients below are combined in tables, where std::nullopt in a row shows what must be
// decided without that evidence. The tests take the layers apart: the whole decision, the reading
// of one unit name, the finding of that unit in cgroup text, and RecordingTarget, which fetches
// cgroup and entry through an identity object. Everything is built in memory, so no real process
// or desktop file is consulted.
constexpr const char* kUserApps = "0::/user.slice/user-1000.slice/user@1000.service/app.slice/";

// The unit may itself be a path: the terminal-tab case passes a slice and a scope joined by a
// slash. The newline ends the line as in a real cgroup file.
std::string unifiedCgroup(const std::string& unit) { return kUserApps + unit + "\n"; }

// An argument left out stays std::nullopt, meaning the entry has no such key, which is different
// from a key with an empty value.
ApplicationEntryFacts entry(std::vector<std::string> exec, std::string name,
                            std::optional<std::string> wmClass = std::nullopt,
                            std::optional<std::string> tryExec = std::nullopt) {
  // Fields are assigned by name, so those not mentioned, terminalEmulator among them, keep their
  // defaults until terminal() changes that one.
  ApplicationEntryFacts facts;
  facts.execArguments = std::move(exec);
  facts.name = std::move(name);
  facts.startupWMClass = std::move(wmClass);
  facts.tryExec = std::move(tryExec);
  return facts;
}

// Debian's firefox-esr.desktop.
const ApplicationEntryFacts kFirefoxEntry =
    entry({"/usr/lib/firefox-esr/firefox-esr"}, "Firefox ESR", "Firefox-esr");
const ApplicationEntryFacts kChromiumEntry = entry({"/usr/bin/chromium"}, "Chromium", "chromium");
// A wrapper script that execs /opt/google/chrome/chrome.
const ApplicationEntryFacts kChromeEntry =
    entry({"/usr/bin/google-chrome-stable"}, "Google Chrome");
// Flatpak's exported entries.
const ApplicationEntryFacts kTelegramEntry =
    entry({"/usr/bin/flatpak", "run", "--branch=stable", "--arch=x86_64", "--command=Telegram",
           "--file-forwarding", "org.telegram.desktop", "--", "@@u", "@@"},
          "Telegram Desktop", "TelegramDesktop");
// Unlike Telegram's entry, --command repeats the app ID here, so it says nothing about a binary
// called "Discord". Without a cgroup the tie has to come from the entry's name or window class.
const ApplicationEntryFacts kDiscordEntry =
    entry({"/usr/bin/flatpak", "run", "--branch=stable", "--arch=x86_64",
           "--command=com.discordapp.Discord", "com.discordapp.Discord"},
          "Discord", "discord");
// The displayed name "Files" shares nothing with the client, so the case without a cgroup rests on
// the bare program name in Exec.
const ApplicationEntryFacts kNautilusEntry =
    entry({"nautilus", "--new-window"}, "Files", std::nullopt);
// The window class "Code" and the client name "code" differ in case alone, so the comparison has
// to ignore case.
const ApplicationEntryFacts kCodeEntry =
    entry({"/usr/share/code/code"}, "Visual Studio Code", "Code");
// An Electron app started through the shared runtime.
const ApplicationEntryFacts kElementEntry =
    entry({"env", "ELECTRON_OZONE_PLATFORM_HINT=auto", "electron", "/usr/lib/element/app.asar"},
          "Element");
// This entry and Element's both run "electron". The word after it tells them apart, which is why
// the program name alone must not count as a match for either.
const ApplicationEntryFacts kNotesEntry =
    entry({"electron", "/usr/lib/notes/app.asar"}, "Notes");
// Neither "env" nor the assignment after it is the program. A reader that took the first word
// would compare "env" with the client and miss /snap/bin/firefox.
const ApplicationEntryFacts kSnapFirefoxEntry =
    entry({"env", "BAMF_DESKTOP_FILE_HINT=/var/lib/snapd/desktop/applications/firefox_firefox.desktop",
           "/snap/bin/firefox"},
          "Firefox Web Browser");
// The flag matters because programs started in a terminal usually inherit its cgroup. For an entry
// marked this way, the unit name alone cannot prove that a client is the terminal.
ApplicationEntryFacts terminal(std::vector<std::string> exec, std::string name) {
  auto facts = entry(std::move(exec), std::move(name));
  facts.terminalEmulator = true;
  return facts;
}
const ApplicationEntryFacts kKittyEntry = terminal({"kitty"}, "kitty");
const ApplicationEntryFacts kGnomeTerminalEntry = terminal({"gnome-terminal"}, "Terminal");

// The parameter order differs from the struct's: name and binary come first here, while
// AudioClientIdentity takes the application ID before both. They are all strings, so a swap would
// compile and quietly test the wrong property. An empty string stands for a property the client
// did not send.
AudioClientIdentity client(std::optional<int32_t> pid, std::string name, std::string binary,
                           std::string applicationID = "", std::string portal = "") {
  return AudioClientIdentity{pid, std::move(applicationID), std::move(name), std::move(binary),
                             std::move(portal)};
}

// Firefox names itself and its binary, no application.id.
const AudioClientIdentity kFirefox = client(4242, "Firefox", "firefox-esr");
const AudioClientIdentity kChromium = client(5100, "Chromium", "chromium");
// The binary "chrome" equals neither the ID "google-chrome" nor the wrapper "google-chrome-stable"
// in Exec, so the match must come from the name or the unit.
const AudioClientIdentity kChrome = client(5200, "Google Chrome", "chrome");
// Inside the sandbox Telegram's binary is /app/bin/Telegram; pipewire-pulse adds the portal's
// app ID and the peer's host PID.
const AudioClientIdentity kTelegram =
    client(6100, "Telegram", "Telegram", "", "org.telegram.desktop");
// Under plain PulseAudio there is no portal key.
const AudioClientIdentity kTelegramOnPulse = client(6100, "Telegram", "Telegram");
const AudioClientIdentity kDiscordOnPulse = client(7000, "Discord", "Discord");
// The name is empty and the application.id equals the entry ID in full, so this client can be
// matched with neither cgroup nor entry.
const AudioClientIdentity kNautilus = client(1234, "", "nautilus", "org.gnome.Nautilus");
const AudioClientIdentity kCode = client(8000, "Code", "code");
// The binary is the shared runtime's. Only the name "Element" tells which app is playing.
const AudioClientIdentity kElement = client(8100, "Element", "electron");
// parecord started in a terminal: pacat, in the terminal's unit.
const AudioClientIdentity kParecord = client(3200, "parecord", "pacat");
// These names would suit several Firefox packages. The table expects a match with the snap's entry
// and a refusal for firefox-esr once the unit names the snap.
const AudioClientIdentity kSnapFirefox = client(9000, "Firefox", "firefox");

TEST(RecordingTargetTest, TiesRealClientsToTheirDesktopEntries) {
  // The doubled backslash puts a literal \x2d into the text, systemd's escape for a hyphen inside
  // a name. A single one would start a C++ hex escape and change the string.
  const std::string firefoxScope = unifiedCgroup("app-gnome-firefox\\x2desr-4242.scope");
  // Three different programs are tested in this one scope: chromium, pacat and kitty itself. The
  // 3100 in it is kitty's PID, so it does not match the PIDs of the other two.
  const std::string kittyScope = unifiedCgroup("app-gnome-kitty-3100.scope");
  const std::string telegramScope =
      unifiedCgroup("app-flatpak-org.telegram.desktop-6100.scope");
  const std::string discordScope =
      unifiedCgroup("app-flatpak-com.discordapp.Discord-7000.scope");
  const std::string nautilusScope = unifiedCgroup("app-gnome-org.gnome.Nautilus-1234.scope");
  const std::string chromeScope = unifiedCgroup("app-gnome-google\\x2dchrome-5200.scope");
  const std::string snapScope =
      unifiedCgroup("snap.firefox.firefox-6bd2a7c5-5f2c-4b7e-9bde-0e4f5b6a1c11.scope");
  // The outer slice names the terminal but the inner scope belongs to a tab. Reading the slice
  // would wrongly credit the terminal with whatever runs in the tab.
  const std::string vteTab = unifiedCgroup(
      "app-org.gnome.Terminal.slice/vte-spawn-0d4b1c2a-7e55-4a0b-8f1e-3c2d1b0a9f88.scope");
  // In cgroup and entry, std::nullopt means that evidence could not be had, not that it speaks
  // against the client.
  struct Case {
    const char* what;
    std::string entryID;
    AudioClientIdentity client;
    std::optional<std::string> cgroup;
    std::optional<ApplicationEntryFacts> entry;
    bool expected;
  };
  // The refusals guard against matching too freely. "codeblocks" begins with "code", so a prefix
  // test would accept it. Pacat in kitty's scope has a unit naming kitty, yet the entry's terminal
  // flag overrules that, while the client whose own binary is kitty passes in the same scope. A
  // portal ID or snap unit that names another application also decides against the entry.
  const std::vector<Case> cases = {
      {"a browser by its launcher's unit", "firefox-esr", kFirefox, firefoxScope, kFirefoxEntry,
       true},
      {"a browser by its binary alone", "firefox-esr", kFirefox, std::nullopt, std::nullopt, true},
      {"a browser started from a terminal, by Exec", "chromium", kChromium, kittyScope,
       kChromiumEntry, true},
      {"a wrapper's browser by the entry's name", "google-chrome", kChrome, std::nullopt,
       kChromeEntry, true},
      {"a wrapper's browser by its unit", "google-chrome", client(5200, "", "chrome"),
       chromeScope, std::nullopt, true},
      {"another browser", "firefox-esr", kChromium, std::nullopt, kFirefoxEntry, false},
      {"a flatpak by the portal's app ID", "org.telegram.desktop", kTelegram, std::nullopt,
       std::nullopt, true},
      {"a flatpak by its unit", "org.telegram.desktop", kTelegramOnPulse, telegramScope,
       std::nullopt, true},
      {"a flatpak by the entry's --command", "org.telegram.desktop", kTelegramOnPulse,
       std::nullopt, kTelegramEntry, true},
      {"a flatpak, nothing known but its names", "org.telegram.desktop", kTelegramOnPulse,
       std::nullopt, std::nullopt, false},
      {"another flatpak's portal ID", "org.telegram.desktop",
       client(7000, "Discord", "Discord", "", "com.discordapp.Discord"), std::nullopt,
       kTelegramEntry, false},
      {"an Electron flatpak by its unit", "com.discordapp.Discord", kDiscordOnPulse, discordScope,
       kDiscordEntry, true},
      {"an Electron flatpak by the entry's name", "com.discordapp.Discord", kDiscordOnPulse,
       std::nullopt, kDiscordEntry, true},
      {"a GNOME app by GNOME Shell's unit", "org.gnome.Nautilus",
       client(1234, "", "nautilus"), nautilusScope, std::nullopt, true},
      {"a GNOME app by its application.id", "org.gnome.Nautilus", kNautilus, std::nullopt,
       std::nullopt, true},
      {"a GNOME app by Exec", "org.gnome.Nautilus", client(1234, "", "nautilus"), std::nullopt,
       kNautilusEntry, true},
      {"Electron's own binary", "code", kCode, std::nullopt, std::nullopt, true},
      {"Electron's app by its entry's window class", "code", client(8000, "code", "electron"),
       std::nullopt, kCodeEntry, true},
      {"a shared runtime by the entry's name", "element-desktop", kElement, std::nullopt,
       kElementEntry, true},
      {"a shared runtime's binary names no app", "org.example.Notes", kElement, std::nullopt,
       kNotesEntry, false},
      {"a name that only begins like the ID", "code", client(8200, "codeblocks", "codeblocks"),
       std::nullopt, kCodeEntry, false},
      {"a program in a terminal is not the terminal", "kitty", kParecord, kittyScope,
       kKittyEntry, false},
      {"the terminal itself", "kitty", client(3100, "kitty", "kitty"), kittyScope, kKittyEntry,
       true},
      {"a program in a terminal is itself", "pacat", kParecord, kittyScope, std::nullopt, true},
      {"a terminal tab's own scope", "org.gnome.Terminal", kParecord, vteTab, kGnomeTerminalEntry,
       false},
      {"a snap by its unit", "firefox_firefox", client(9000, "", "firefox-bin"), snapScope,
       std::nullopt, true},
      {"a snap by /snap/bin in Exec", "firefox_firefox", kSnapFirefox, std::nullopt,
       kSnapFirefoxEntry, true},
      {"a snap's unit names another application", "firefox-esr", kSnapFirefox, snapScope,
       std::nullopt, false},
      {"a client that says nothing", "firefox-esr", client(1, "", ""), std::nullopt,
       std::nullopt, false},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the row's
  // description says which one broke.
  for (const auto& c : cases) {
    EXPECT_EQ(isApplicationClient(c.entryID, c.client, c.cgroup, c.entry), c.expected) << c.what;
  }
}

// The expected list holds the IDs a unit could stand for. A launcher prefix looks just like the
// start of a hyphenated ID, so both readings are kept: "app-gnome-firefox-esr-4242.scope" loses
// "app-" and the PID, giving "gnome-firefox-esr", then "firefox-esr" without the first part. The
// second member carries the snap's name instead.
TEST(RecordingTargetTest, ReadsUnitNamesOfEveryLauncher) {
  struct Case {
    std::string unit;
    std::optional<LaunchedUnit> expected;
  };
  const std::vector<Case> cases = {
      {"app-gnome-org.gnome.Nautilus-1234.scope",
       LaunchedUnit{{"gnome-org.gnome.Nautilus", "org.gnome.Nautilus"}, std::nullopt}},
      {"app-flatpak-org.telegram.desktop-6100.scope",
       LaunchedUnit{{"flatpak-org.telegram.desktop", "org.telegram.desktop"}, std::nullopt}},
      {"app-gnome-firefox\\x2desr-4242.scope",
       LaunchedUnit{{"gnome-firefox-esr", "firefox-esr"}, std::nullopt}},
      {"app-gnome-firefox-esr-4242.scope",
       LaunchedUnit{{"gnome-firefox-esr", "firefox-esr"}, std::nullopt}},
      {"app-firefox\\x2desr@1f2e3d.service", LaunchedUnit{{"firefox-esr"}, std::nullopt}},
      {"app-org.kde.konsole@a1b2c3.service", LaunchedUnit{{"org.kde.konsole"}, std::nullopt}},
      {"app-org.kde.dolphin.service", LaunchedUnit{{"org.kde.dolphin"}, std::nullopt}},
      {"dbus-:1.2-org.gnome.Nautilus@0.service",
       LaunchedUnit{{"org.gnome.Nautilus"}, std::nullopt}},
      {"snap.firefox.firefox-6bd2a7c5-5f2c-4b7e-9bde-0e4f5b6a1c11.scope",
       LaunchedUnit{{}, "firefox"}},
      {"snap.telegram-desktop.telegram-desktop-0a1b.scope", LaunchedUnit{{}, "telegram-desktop"}},
      {"app.slice", std::nullopt},
      {"app-org.gnome.Terminal.slice", std::nullopt},
      {"session-2.scope", std::nullopt},
      {"vte-spawn-0d4b1c2a-7e55-4a0b-8f1e-3c2d1b0a9f88.scope", std::nullopt},
      {"init.scope", std::nullopt},
      {"user@1000.service", std::nullopt},
      {"app-.scope", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(applicationUnit(c.unit), c.expected) << c.unit;
  // \x2d becomes a hyphen and \x2E a dot, so upper-case hex digits count too. \xzz has no hex
  // digits and the last \x2 is cut short; both stay as they are.
  EXPECT_EQ(unescapeUnitName("a\\x2db\\x2Ec\\xzz\\x2"), "a-b.c\\xzz\\x2");
}

// Each line reads hierarchy:controllers:path, and only "0::" or "name=systemd" lines may supply
// the unit.
TEST(RecordingTargetTest, ReadsTheUnitFromUnifiedAndLegacyCgroupFiles) {
  const std::string user = "/user.slice/user-1000.slice/user@1000.service";
  const std::string nautilus = user + "/app.slice/app-gnome-org.gnome.Nautilus-1234.scope";
  const LaunchedUnit nautilusUnit{{"gnome-org.gnome.Nautilus", "org.gnome.Nautilus"},
                                  std::nullopt};
  struct Case {
    const char* what;
    std::string text;
    std::optional<LaunchedUnit> expected;
  };
  const std::vector<Case> cases = {
      {"unified", "0::" + nautilus + "\n", nautilusUnit},
      {"unified without a newline", "0::" + nautilus, nautilusUnit},
      {"hybrid", "12:pids:" + user + "\n3:cpu,cpuacct:/user.slice\n1:name=systemd:" + nautilus +
                     "\n0::" + nautilus + "\n",
       nautilusUnit},
      {"legacy only", "4:memory:" + user + "\n1:name=systemd:" + nautilus + "\n", nautilusUnit},
      {"only systemd's hierarchies count",
       "4:memory:" + user + "/app.slice/app-gnome-other-1.scope\n1:name=systemd:/user.slice/"
                             "user-1000.slice/session-2.scope\n",
       std::nullopt},
      {"a sub-group of a service", "0::" + user + "/app.slice/app-org.kde.konsole@ab.service/tab",
       LaunchedUnit{{"org.kde.konsole"}, std::nullopt}},
      {"the innermost unit decides",
       "0::" + user + "/app.slice/app-org.gnome.Terminal.slice/vte-spawn-0d4b.scope\n",
       std::nullopt},
      {"a login session", "0::/user.slice/user-1000.slice/session-2.scope\n", std::nullopt},
      {"the root", "0::/\n", std::nullopt},
      {"nothing", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(launchedUnit(c.text), c.expected) << c.what;
}

// A default target, an absent ID and an empty ID mean the same. Even a client with no names
// matches, and no identity is needed for it.
TEST(RecordingTargetTest, AskedWithoutAnApplicationAnyProgramCounts) {
  for (const auto& target : {RecordingTarget(), RecordingTarget(std::nullopt, nullptr),
                             RecordingTarget(std::string(), nullptr)}) {
    EXPECT_TRUE(target.isAnyProgram());
    EXPECT_TRUE(target.matches(client(1, "", "")));
  }
}

// The targets are given the identity's address, so it is declared first and outlives them.
TEST(RecordingTargetTest, ReadsTheClientsCgroupAndTheEntryThroughTheIdentity) {
  MemoryApplicationIdentity identity;
  // Cgroups are stored by PID, and these two are the PIDs of kTelegramOnPulse and kParecord.
  identity.setCgroup(6100, unifiedCgroup("app-flatpak-org.telegram.desktop-6100.scope"));
  identity.setCgroup(3200, unifiedCgroup("app-gnome-kitty-3100.scope"));
  identity.addEntry("kitty", kKittyEntry);
  identity.addEntry("org.example.Notes", kNotesEntry);

  const RecordingTarget telegram("org.telegram.desktop", &identity);
  EXPECT_FALSE(telegram.isAnyProgram());
  EXPECT_TRUE(telegram.matches(kTelegramOnPulse));
  // The names are the same as before, but no cgroup is stored for 6101, and a client without a PID
  // cannot be looked up at all. Names alone do not tie Telegram to its ID.
  EXPECT_FALSE(telegram.matches(client(6101, "Telegram", "Telegram")));
  EXPECT_FALSE(telegram.matches(client(std::nullopt, "Telegram", "Telegram")));
  // Without the identity only the client's own names are compared.
  EXPECT_FALSE(RecordingTarget("org.telegram.desktop", nullptr).matches(kTelegramOnPulse));
  // The portal's app ID travels with the client itself, so this works with no identity.
  EXPECT_TRUE(RecordingTarget("org.telegram.desktop", nullptr).matches(kTelegram));

  // The terminal's entry says it is one, so what runs in it is not the terminal.
  EXPECT_FALSE(RecordingTarget("kitty", &identity).matches(kParecord));
  // Only case separates "notes" from "Notes", and PID 1 has no cgroup stored, so names decide here
  // and in the next line.
  EXPECT_TRUE(RecordingTarget("Notes", &identity).matches(client(1, "notes", "")));
  EXPECT_TRUE(RecordingTarget("org.example.Notes", &identity).matches(client(1, "notes", "")));
  // The entry's program and the client's binary are both "electron", which must not be enough.
  EXPECT_FALSE(RecordingTarget("org.example.Notes", &identity).matches(kElement));
}

}  // namespace
}  // namespace quorell
