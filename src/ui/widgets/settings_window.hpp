// The settings window: four tabs (microphone, buttons, devices, Claude) over the settings view
// model; the tab last shown is shown again, in this window and the next one.
#pragma once

#include <QWidget>
#include <memory>

#include "platform/workspace.hpp"
#include "ui/settings_view_model.hpp"

class QTabWidget;

namespace quorell {

class ButtonsPane;
class ClaudePane;
class DevicesPane;
class MicrophonePane;

class SettingsWindow final : public QWidget {
 public:
  static constexpr const char* kTitle = "Настройки";

  SettingsWindow(SettingsViewModel& viewModel, Workspace& workspace, QWidget* parent = nullptr);
  ~SettingsWindow() override;

  // Brings every pane up to date now.
  void refresh();
  SettingsPane currentPane() const;
  void showPane(SettingsPane pane);

  QTabWidget* tabs() const { return tabs_; }
  MicrophonePane* microphonePane() const { return microphone_; }
  ButtonsPane* buttonsPane() const { return buttons_; }
  DevicesPane* devicesPane() const { return devices_; }
  ClaudePane* claudePane() const { return claude_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void scheduleRefresh();
  void fitCurrentPane();

  SettingsViewModel& viewModel_;
  QTabWidget* tabs_;
  MicrophonePane* microphone_;
  ButtonsPane* buttons_;
  DevicesPane* devices_;
  ClaudePane* claude_;
  bool refreshPosted_ = false;
  // Observers hold this weakly: once the window is gone they do nothing.
  std::shared_ptr<SettingsWindow*> self_;
};

}  // namespace quorell
