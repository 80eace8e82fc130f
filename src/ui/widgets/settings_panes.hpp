// The settings window's four panes. Each draws SettingsViewModel's values for one tab and
// forwards what the user does; refresh() brings it up to date.
#pragma once

#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "platform/workspace.hpp"
#include "ui/settings_view_model.hpp"

class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace quorell {

class ProfileRow;

class MicrophonePane final : public QWidget {
 public:
  MicrophonePane(SettingsViewModel& viewModel, QWidget* parent);
  void refresh(const SettingsState& state);

  // Asks before the microphone is removed; the dialog unless replaced.
  std::function<bool()> confirmRemoval;
  // Starts a program detached, without a shell; false when it could not start.
  std::function<bool(const std::vector<std::string>&)> startProgram;

 private:
  bool askToRemove();
  void openSoundSettings();

  SettingsViewModel& viewModel_;
  QWidget* installed_;
  QCheckBox* keeper_;
  QLabel* keeperCaption_;
  QWidget* keeperNotice_;
  QLabel* keeperNoticeText_;
  QComboBox* sources_;
  QPushButton* update_;
  QPushButton* remove_;
  QWidget* notInstalled_;
  QPushButton* install_;
  QProgressBar* progress_;
  QComboBox* outputs_;
  QLabel* error_;
  QLabel* installFooter_;
  QCheckBox* login_;
};

class ButtonsPane final : public QWidget {
 public:
  ButtonsPane(SettingsViewModel& viewModel, Workspace& workspace, QWidget* parent);
  ~ButtonsPane() override;
  void refresh(const SettingsState& state);
  void stopRecording();
  const std::optional<Uuid>& recordingID() const { return recordingID_; }
  const std::vector<ProfileRow*>& rows() const { return rows_; }

 private:
  // Every row's shortcut column as wide as the widest shortcut, so the columns line up.
  void alignShortcuts();
  void rebuildRows(const ButtonsPaneView& view);

  SettingsViewModel& viewModel_;
  Workspace& workspace_;
  QLabel* granted_;
  QWidget* trustButtons_;
  QVBoxLayout* rowsLayout_;
  std::vector<ProfileRow*> rows_;
  QLabel* footer_;
  std::optional<Uuid> recordingID_;
};

class DevicesPane final : public QWidget {
 public:
  DevicesPane(SettingsViewModel& viewModel, QWidget* parent);
  void refresh(const SettingsState& state);

 private:
  SettingsViewModel& viewModel_;
  QVBoxLayout* rowsLayout_;
  QLabel* empty_;
  std::vector<DeviceRowView> shown_;
  std::vector<QWidget*> rows_;
};

class ClaudePane final : public QWidget {
 public:
  ClaudePane(SettingsViewModel& viewModel, QWidget* parent);
  void refresh(const SettingsState& state);

 private:
  SettingsViewModel& viewModel_;
  QCheckBox* toggle_;
};

}  // namespace quorell
