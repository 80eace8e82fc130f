// One dictation profile in the settings window: the select button, the application and name,
// the shortcut recorder, the mode and the end button.
#pragma once

#include <QWidget>
#include <functional>

#include "platform/workspace.hpp"
#include "ui/settings_view_model.hpp"

class QComboBox;
class QLabel;
class QLineEdit;
class QToolButton;

namespace quorell {

class AppChooser;
class ElidingLineEdit;
class ShortcutRecorder;

class ProfileRow final : public QWidget {
 public:
  ProfileRow(const ProfileRowView& view, Workspace& workspace, QWidget* parent);

  // Shows the profile's current values; a field the user is typing in keeps its text.
  void showValues(const ProfileRowView& view);
  const Uuid& id() const { return view_.id; }
  // The custom profile's name field; none in the built-in profile's row.
  ElidingLineEdit* nameField() const { return name_; }
  ShortcutRecorder* recorder() const { return recorder_; }
  // The shortcut column's width, the same in every row of a pane; the width this row's own
  // shortcut asks for.
  void setShortcutColumn(int width);
  int shortcutWidth() const;

  std::function<void()> onSelect;
  // Deletes a custom profile, clears a built-in one's shortcut.
  std::function<void()> onEnd;
  std::function<void(const Shortcut&)> onRecorded;
  std::function<void(bool recording)> onRecordingChanged;
  std::function<void(DictationMode)> onModeChanged;
  std::function<void(const AppChoice&)> onAppChanged;
  std::function<void(const std::string&)> onNameEdited;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void showBuiltInName();

  ProfileRowView view_;
  QToolButton* select_;
  AppChooser* chooser_ = nullptr;
  ElidingLineEdit* name_ = nullptr;
  QLabel* builtInName_ = nullptr;
  QWidget* recorderCell_;
  ShortcutRecorder* recorder_;
  QComboBox* mode_;
  QToolButton* end_;
};

}  // namespace quorell
