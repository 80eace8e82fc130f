#include "ui/widgets/desktop_app.hpp"

#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <thread>

#include "app/receiver_session.hpp"
#include "app/session_desktop.hpp"
#include "devices/key_access.hpp"
#include "platform/desktop/signal_pipe.hpp"
#include "platform/desktop/single_instance.hpp"
#include "platform/qt/qt_main_queue.hpp"
#include "platform/shell/gnome_shell_extensions.hpp"
#include "ui/launch_windows.hpp"
#include "ui/menu_panel_view_model.hpp"
#include "ui/settings_view_model.hpp"
#include "ui/tray_symbol.hpp"
#include "ui/tray_texts.hpp"
#include "ui/windows_notice.hpp"
#include "ui/onboarding_view_model.hpp"
#include "ui/widgets/menu_panel.hpp"
#include "ui/widgets/onboarding_window.hpp"
#include "ui/widgets/pairing_window.hpp"
#include "ui/widgets/qt_text.hpp"
#include "ui/widgets/qt_translations.hpp"
#include "ui/widgets/settings_window.hpp"
#include "ui/widgets/symbol_icon.hpp"
#include "ui/widgets/window_front.hpp"

namespace quorell {
namespace {

// Where the drop-down goes: below an icon at the top of the screen, above one at the bottom,
// and always wholly on the screen.
QPoint panelPosition(const QRect& icon, const QSize& size) {
  QScreen* screen = QGuiApplication::screenAt(icon.isValid() ? icon.center() : QCursor::pos());
  if (!screen) screen = QGuiApplication::primaryScreen();
  const QRect area = screen->availableGeometry();
  const QRect anchor = icon.isValid() ? icon : QRect(QCursor::pos(), QSize(1, 1));
  QPoint at(anchor.center().x() - size.width() / 2, anchor.bottom() + 4);
  if (anchor.center().y() > area.center().y()) at.setY(anchor.top() - size.height() - 4);
  at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - size.width() + 1)));
  at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() - size.height() + 1)));
  return at;
}

}  // namespace

int runDesktop(int argc, char** argv, SingleInstance* instance) {
  // Before Qt starts any thread, so that none of them takes these signals with the default
  // handling; a closed terminal ends the program like Ctrl-C.
  SignalPipe signalPipe(ReceiverSession::handledSignals());
  QApplication application(argc, argv);
  QApplication::setApplicationName("quorell");
  QApplication::setApplicationDisplayName("Quorell");
  QApplication::setQuitOnLastWindowClosed(false);
  QGuiApplication::setDesktopFileName("quorell");
  installQtRussian(application);

  QtMainQueue mainQueue;
  ReceiverSession session(mainQueue, [] {});
  ReceiverServices& services = session.services();
  // The session closes its model at the end, while these are still there for it to notify.
  // The icon does not own its menu: the menu goes after it.
  std::unique_ptr<QMenu> trayMenu;
  std::unique_ptr<QSystemTrayIcon> tray;
  std::unique_ptr<SettingsViewModel> settingsViewModel;
  std::unique_ptr<SettingsWindow> settings;
  // On Wayland the prompt is also a notification with its answers; it outlives the window,
  // which takes its notice down when it goes.
  const std::unique_ptr<PromptNotifier> promptNotifier =
      makeSessionPromptNotifier(services.session(), services.sessionServices());
  PairingWindow pairing(
      [&session](uint64_t pairing, bool accept) { session.decidePairing(pairing, accept); },
      [] { QApplication::beep(); }, promptNotifier.get());
  // Wayland leaves keeping the prompt above other windows to the compositor: asked for the
  // whole run where it can be (sway, Plasma).
  const std::unique_ptr<PromptKeeper> promptKeeper = makeSessionPromptKeeper(
      services.session(), services.sessionServices(),
      PromptWindowMatch{"quorell", PairingPromptModel::kTitlePrefix});
  std::thread keyAccess;
  std::unique_ptr<MenuPanelViewModel> viewModel;
  std::unique_ptr<MenuPanel> panel;
  std::unique_ptr<OnboardingViewModel> introModel;
  std::unique_ptr<OnboardingWindow> intro;

  std::function<void()> grantKeyAccess;
  std::function<void()> openIntro;
  // On the tab the user last looked at, or on the one the action is about.
  auto openSettings = [&](std::optional<SettingsPane> pane) {
    if (!settings) {
      settingsViewModel = std::make_unique<SettingsViewModel>(
          *session.model(), services.defaults(), services.keyPoster(),
          SettingsViewModel::Actions{[&] { grantKeyAccess(); }});
      settings =
          std::make_unique<SettingsWindow>(*settingsViewModel, services.environment().workspace);
    }
    if (pane) settings->showPane(*pane);
    bringToFront(*settings);
  };
  grantKeyAccess = [&] {
    // The desktop's own consent dialog: the answer comes back through the poster's trust
    // observers, which refresh every window.
    if (services.keyPoster().grantRoute() == InputRoute::portal) {
      services.keyPoster().isTrusted(true);
      return;
    }
    if (keyAccess.joinable()) return;  // one password prompt at a time
    keyAccess = std::thread([&] {
      services.privilegedRunner().runTask(KeyAccess::task());
      mainQueue.post([&] {
        if (keyAccess.joinable()) keyAccess.join();
        if (viewModel) viewModel->refreshTrust();
      });
    });
  };
  QSocketNotifier signalNotifier(signalPipe.readDescriptor(), QSocketNotifier::Read);
  QObject::connect(&signalNotifier, &QSocketNotifier::activated, [&] {
    while (const auto number = signalPipe.take()) {
      session.handleSignal(*number, [] { QApplication::quit(); });
    }
  });
  auto quit = [&] { session.quit([] { QApplication::quit(); }); };

  AppModel& model = session.open(pairing);
  viewModel = std::make_unique<MenuPanelViewModel>(
      model, services.keyPoster(),
      MenuPanelViewModel::Actions{[&] { openSettings(std::nullopt); }, grantKeyAccess,
                                  [&] { openSettings(SettingsPane::buttons); },
                                  [&] { openIntro(); }});
  // The Shell is asked when the workspace says what hides the windows may have changed, not at
  // every redraw of the panel (many a second while voice comes): each question opens a bus
  // connection of its own and may wait a second for the Shell.
  std::optional<GnomeExtensionStatus> extension;
  auto readExtension = [&] {
    extension = GnomeShellExtensions::whileHidden(services.session(),
                                                  services.workspace().seesWindows());
  };
  readExtension();
  services.workspace().observeWindowAccess(readExtension);
  viewModel->setWindowsNotice([&]() -> std::optional<std::string> {
    return hiddenWindowsNotice(services.session(), services.workspace().seesWindows(), extension);
  });

  // Qt's platform, not the session's kind: under XWayland the program places its windows itself.
  const bool wayland = QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
  // Qt decides once, at its first look, whether a StatusNotifierItem host is there, and on
  // Wayland no other kind of tray can be: so there Qt is not asked before our own watch has
  // seen a host, which also hears of a panel that comes up after the program.
  std::function<void()> adoptTray;
  std::unique_ptr<TrayHostWatch> trayHost;
  if (wayland) {
    trayHost = makeTrayHostWatch(services.sessionServices(), [&](bool present) {
      if (present && adoptTray) adoptTray();
    });
  }
  const bool hasTray = wayland ? trayHost && trayHost->present() &&
                                     QSystemTrayIcon::isSystemTrayAvailable()
                               : QSystemTrayIcon::isSystemTrayAvailable();
  auto makePanel = [&](bool withTray) {
    return std::make_unique<MenuPanel>(*viewModel,
                                       PanelPlacementRule::dropsDown(withTray, wayland)
                                           ? MenuPanel::Mode::popup
                                           : MenuPanel::Mode::window,
                                       quit);
  };
  panel = makePanel(hasTray);
  // Drops the panel down from the tray icon (or at the pointer, when the tray does not tell
  // where its icon is), or shows it as a window.
  auto showPanel = [&] {
    panel->refresh();
    panel->adjustSize();
    const QRect icon = tray ? tray->geometry() : QRect();
    switch (PanelPlacementRule::choose(tray != nullptr, wayland, icon.isValid())) {
      case PanelPlacement::belowIcon: panel->move(panelPosition(icon, panel->size())); break;
      case PanelPlacement::atPointer: panel->move(panelPosition(QRect(), panel->size())); break;
      case PanelPlacement::window: break;
    }
    // A panel window the user minimised comes back too.
    bringToFront(*panel);
  };
  // Lives as long as the model's observers that call it; does nothing until there is an icon.
  std::function<void()> showSymbol = [&] {
    if (!tray) return;
    const bool running = model.receiver().isRunning.get();
    const auto& link = model.receiver().link.get();
    static const char* const kSymbols[] = {"applewatch.radiowaves.left.and.right",
                                           "applewatch", "applewatch.slash"};
    tray->setIcon(SymbolIcon::trayIcon(kSymbols[static_cast<int>(TraySymbols::choose(running, link))]));
    tray->setToolTip(qs(TrayTexts::tooltip(running, link)));
  };
  model.receiver().isRunning.observe([&](bool) { showSymbol(); });
  model.receiver().link.observe([&](const std::optional<LinkKind>&) { showSymbol(); });
  // Filled again when the introduction is done, which takes its entry away.
  auto fillTrayMenu = [&] {
    if (!trayMenu) return;
    trayMenu->clear();
    for (const TrayMenuEntry& entry : TrayTexts::menu(model.settings().introDone.get())) {
      QAction* item = trayMenu->addAction(qs(entry.title));
      QObject::connect(item, &QAction::triggered, [&, action = entry.action] {
        switch (action) {
          case TrayMenuAction::openPanel: showPanel(); break;
          case TrayMenuAction::continueIntro: openIntro(); break;
          case TrayMenuAction::openSettings: openSettings(std::nullopt); break;
          case TrayMenuAction::quit: quit(); break;
        }
      });
    }
  };
  model.settings().introDone.observe([&](bool) { fillTrayMenu(); });
  auto makeTray = [&] {
    trayMenu = std::make_unique<QMenu>();
    fillTrayMenu();
    tray = std::make_unique<QSystemTrayIcon>();
    tray->setContextMenu(trayMenu.get());
    showSymbol();
    QObject::connect(tray.get(), &QSystemTrayIcon::activated,
                     [&](QSystemTrayIcon::ActivationReason reason) {
                       if (reason != QSystemTrayIcon::Trigger) return;
                       if (PanelPlacementRule::iconClickHides(
                               panel->isVisible(), panel->mode() == MenuPanel::Mode::popup,
                               panel->isActiveWindow())) {
                         panel->hide();
                         return;
                       }
                       showPanel();
                     });
    tray->show();
  };
  if (hasTray) makeTray();
  // A tray host may come up after Quorell (both started at login): once it is there the icon
  // takes over and the panel window gives way to the panel the icon opens. On X11 Qt looks
  // afresh each time it is asked; on Wayland the watch tells.
  QTimer trayWatch;
  adoptTray = [&] {
    if (tray || !QSystemTrayIcon::isSystemTrayAvailable()) return;
    trayWatch.stop();
    panel->hide();
    panel = makePanel(true);
    makeTray();
  };
  trayWatch.setInterval(std::chrono::seconds(2));
  QObject::connect(&trayWatch, &QTimer::timeout, [&] { adoptTray(); });
  if (!hasTray && !wayland) trayWatch.start();

  const LaunchWindows launch =
      LaunchWindows::choose(model.settings().introDone.get(), model.needsSetup(), hasTray);
  if (launch.panelWindow) panel->show();
  // The wizard is made when first shown; its automatic progress runs only while it is shown.
  Workspace& workspace = services.environment().workspace;
  openIntro = [&] {
    if (!intro) {
      OnboardingViewModel::Environment env(model, services.keyPoster(), services.defaults(),
                                           mainQueue, workspace);
      env.requestTrust = grantKeyAccess;
      env.dismiss = [&] {
        if (intro) intro->hide();
      };
      env.hasTray = [&] { return tray != nullptr; };
      introModel = std::make_unique<OnboardingViewModel>(env);
      intro = std::make_unique<OnboardingWindow>(*introModel, workspace);
    }
    bringToFront(*intro);
  };
  if (launch.settings) {
    openSettings(SettingsViewModel::setupPane(model.mic().selectedID.get().has_value()));
  }
  if (launch.intro) openIntro();

  // Another start of the program asks this one to show itself.
  std::unique_ptr<QSocketNotifier> requests;
  if (instance && instance->listenDescriptor() >= 0) {
    requests = std::make_unique<QSocketNotifier>(instance->listenDescriptor(),
                                                 QSocketNotifier::Read);
    QObject::connect(requests.get(), &QSocketNotifier::activated, [&] {
      if (!instance->takeRequests() || session.quitting()) return;
      // An introduction put off is what a new user starting the program again looks for: it
      // comes in front of the panel window (there is no tray), or alone, since a drop-down
      // would close as soon as the wizard takes the keyboard.
      const bool introDone = model.settings().introDone.get();
      if (introDone || !tray) showPanel();
      if (!introDone) openIntro();
    });
  }

  const int code = QApplication::exec();
  if (keyAccess.joinable()) keyAccess.join();
  intro.reset();
  introModel.reset();
  panel.reset();
  viewModel.reset();
  session.close();
  return code;
}

}  // namespace quorell
