// The key presser on a real X11 desktop: its commands arrive as keys and wheel clicks in the
// front window, and bringing another window forward selects that application's profile.
// tests/integration/xtest_input.sh runs it under Xvfb and openbox with QUORELL_X11_TEST=1.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "control/key_presser.hpp"
#include "platform/desktop/x11_workspace.hpp"
#include "platform/doubles/manual_main_queue.hpp"
#include "platform/doubles/memory_user_defaults.hpp"
#include "platform/input/xtest_key_event_poster.hpp"
#include "support/temp_directory.hpp"
#include "support/x11_test_client.hpp"

namespace quorell {
namespace {

using namespace x11test;

TEST(KeyPresserX11, CommandsReachTheFrontWindowAndActivationSelectsTheProfile) {
  if (!std::getenv("QUORELL_X11_TEST")) {
    GTEST_SKIP() << "needs Xvfb and a window manager: run tests/integration/xtest_input.sh";
  }
  X11TestClient client;
  ASSERT_TRUE(client.ready());
  TempDirectory temp;
  auto applications = temp.path() / "applications";
  std::filesystem::create_directories(applications);
  std::ofstream(applications / "org.quorell.Notes.desktop")
      << "[Desktop "
         "Entry]\nType=Application\nName=Заметки\nExec=true\nStartupWMClass=QuorellNotes\n";
  std::ofstream(applications / "org.quorell.Editor.desktop")
      << "[Desktop Entry]\nType=Application\nName=Редактор\nExec=true\n";

  ManualClock clock;
  ManualMainQueue queue(clock);
  MemoryUserDefaults defaults;
  auto poster = XTestKeyEventPoster::open();
  ASSERT_NE(poster, nullptr);
  X11Workspace workspace(queue, DesktopEntries({applications}));
  ASSERT_TRUE(workspace.hasDisplay());
  KeyPresserEnvironment env(queue, clock, defaults, *poster, workspace);
  env.sleep = [&](double seconds) { clock.advance(seconds); };
  KeyPresser keys(env);
  EXPECT_TRUE(keys.isTrusted.get());

  DictationProfile notes;
  notes.id = Uuid::random();
  notes.name = "Заметки";
  notes.shortcut = Shortcut{2, 0x120000, "⇧⌘ D", std::nullopt};
  notes.appEntryID = "org.quorell.Notes";
  DictationProfile editor;
  editor.id = Uuid::random();
  editor.name = "Редактор";
  editor.shortcut = Shortcut{11, 0x40000, "⌃ B", std::nullopt};
  editor.mode = DictationMode::hold;
  editor.appEntryID = "org.quorell.Editor";
  keys.profileStore().setProfiles(DictationProfiles::normalizeProfiles({notes, editor}));

  // One window at a time, each in front before the next appears, so that the window manager's
  // own focusing of new windows is over before the test takes over.
  xcb_window_t editorWindow =
      client.window("quorell-editor", "QuorellEditor", "org.quorell.Editor");
  ASSERT_TRUE(client.managed(editorWindow) && client.activate(editorWindow));
  xcb_window_t notesWindow = client.window("quorell-notes", "QuorellNotes");
  ASSERT_TRUE(client.managed(notesWindow));

  auto selectedBecomes = [&](const Uuid& id) {
    return X11TestClient::waitFor([&] {
      queue.runPending();
      return keys.profileStore().selectedID() == id;
    });
  };
  ASSERT_TRUE(client.activate(notesWindow));
  ASSERT_TRUE(selectedBecomes(notes.id)) << "the front application's profile is selected";
  client.pointerInto(notesWindow);

  keys.handle(RemoteCommand::send, std::nullopt);
  keys.handle(RemoteCommand::cancel, std::nullopt);
  keys.handle(RemoteCommand::acceptSuggestion, std::nullopt);
  keys.handle(RemoteCommand::dictationStart, std::nullopt);
  queue.advance(1);
  keys.handle(RemoteCommand::up, std::nullopt);
  queue.advance(1);
  keys.handle(RemoteCommand::down, 88);
  queue.advance(1);

  const uint8_t P = XCB_KEY_PRESS, R = XCB_KEY_RELEASE;
  const uint8_t BP = XCB_BUTTON_PRESS, BR = XCB_BUTTON_RELEASE;
  // Wheel clicks carry the pointer buttons in their state; only type and detail are compared.
  const std::vector<std::pair<uint8_t, uint8_t>> expected{
      {P, kXReturn}, {R, kXReturn}, {P, kXEscape}, {R, kXEscape}, {P, kXTab},
      {R, kXTab},    {P, kXReturn}, {R, kXReturn}, {P, kXShift},  {P, kXSuper},
      {P, kXD},      {R, kXD},      {R, kXSuper},  {R, kXShift},  {BP, 4},
      {BR, 4},       {BP, 5},       {BR, 5},       {BP, 5},       {BR, 5},
  };
  auto seen = client.input(notesWindow, expected.size());
  std::ostringstream got;
  for (const auto& event : seen) got << event << " ";
  ASSERT_EQ(seen.size(), expected.size()) << got.str();
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].type, expected[i].first) << i << ": " << seen[i];
    EXPECT_EQ(seen[i].detail, expected[i].second) << i << ": " << seen[i];
  }

  // More than three seconds after the start press, another window comes to the front.
  queue.advance(3);
  ASSERT_TRUE(client.activate(editorWindow));
  EXPECT_TRUE(selectedBecomes(editor.id));
  client.destroyWindows();
}

}  // namespace
}  // namespace quorell
