// Renders every tab of the settings window, with the microphone installed and not, to
// BUILD_DIR/screenshots/settings_*.png for people to look at.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QTabWidget>

#include "platform/doubles/manual_main_queue.hpp"
#include "platform/doubles/memory_audio_system.hpp"
#include "platform/doubles/memory_keychain.hpp"
#include "platform/doubles/memory_user_defaults.hpp"
#include "security/paired_peer.hpp"
#include "support/fake_audio_engines.hpp"
#include "support/fake_desktop.hpp"
#include "support/model_rig.hpp"
#include "ui/widgets/settings_window.hpp"

namespace quorell {
namespace {

// Sets up a model with in-memory services and sample peers, profiles and audio devices, then puts
// a settings window over it and saves a picture of each pane. One model and one window serve every
// picture, so each shot shows the state left by the lines above it. The microphone pane is taken
// three times, as the model goes from not installed through installing to installed.
AudioDevice device(uint32_t id, const std::string& name) {
  AudioDevice d;
  d.id = id;
  d.name = name;
  return d;
}

TEST(SettingsScreenshots, EveryPaneIsRendered) {
  ModelRig rig;
  MemoryKeychain& keychain = rig.keychain_;
  MemoryUserDefaults& defaults = rig.defaults_;
  fake::RecordingPoster& poster = rig.poster_;
  fake::ScriptedWorkspace& workspace = rig.workspace_;
  PairedPeer watch{Uuid::random(), "Apple Watch Анны", {}};
  PairedPeer phone{Uuid::random(), "iPhone Анны", {}};
  // The peers are stored before the model is made, so it starts with both already paired.
  storePeers(keychain, {watch, phone}, ReceiverCore::kPairingAccount);
  auto model = rig.makeRigModel();
  poster.trusted = false;

  DictationProfiles& store = model->keys().profileStore();
  store.addProfile();
  store.addProfile();
  // This is a copy: the edits below reach the store only through setProfiles().
  auto profiles = store.profiles();
  profiles[0].name = "Claude";
  profiles[0].appEntryID = "claude";
  profiles[0].appName = "Claude";
  profiles[0].shortcut = Shortcut{2, 0x120000, "⇧⌘ D", std::nullopt};
  profiles[0].mode = DictationMode::hold;
  profiles[1].name = "Текстовый редактор";
  store.setProfiles(profiles);
  store.setSelectedID(profiles[0].id);
  model->mic().devices.set({device(3, "Встроенные динамики"), device(5, "Наушники USB")});
  model->mic().selectedID.set(5u);

  // The window holds on to this view model, so the inner block destroys the window first, and only
  // then is the model stopped.
  SettingsViewModel viewModel(*model, defaults, poster, {});
  {
    SettingsWindow window(viewModel, workspace);
    window.show();
    const QString folder = QString(QUORELL_SCREENSHOT_DIR);
    ASSERT_TRUE(QDir().mkpath(folder));
    auto shoot = [&](SettingsPane pane, const QString& name) {
      window.showPane(pane);
      window.refresh();
      QApplication::processEvents();
      const QImage image = window.grab().toImage();
      // A grab is measured in device pixels: at a ratio of 2 the 600-wide window gives an image
      // 1200 wide.
      EXPECT_EQ(image.width(), 600 * image.devicePixelRatio()) << name.toStdString();
      // The tab bar and the pane's fixed height.
      EXPECT_GE(image.height(), SettingsViewModel::info(pane).height) << name.toStdString();
      EXPECT_TRUE(image.save(folder + "/settings_" + name + ".png")) << name.toStdString();
    };
    shoot(SettingsPane::microphone, "microphone_not_installed");
    shoot(SettingsPane::buttons, "buttons");
    shoot(SettingsPane::devices, "devices");
    shoot(SettingsPane::claude, "claude");
    model->mic().isInstallingMic.set(true);
    model->mic().installError.set("Установка отменена.");
    shoot(SettingsPane::microphone, "microphone_installing");
    // The error is cleared along with the flag, or it could still show in the installed picture.
    model->mic().isInstallingMic.set(false);
    model->mic().installError.set(std::nullopt);
    model->mic().usesOwnMic.set(true);
    model->mic().realMics.set({device(1, "Встроенный микрофон"), device(2, "Гарнитура USB")});
    model->mic().sourceID.set(1u);
    model->mic().keeperNotice.set("Zoom снова выбрал другой микрофон по умолчанию.");
    shoot(SettingsPane::microphone, "microphone_installed");
  }
  model->stop();
}

}  // namespace
}  // namespace quorell
