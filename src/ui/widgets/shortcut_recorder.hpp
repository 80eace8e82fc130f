// A key-cap button that records the next key press sent to this application's windows.
#pragma once

#include <QPushButton>
#include <functional>
#include <optional>

#include "control/dictation_profile.hpp"
#include "ui/shortcut_recorder_model.hpp"

class QKeyEvent;

namespace quorell {

class KeyCap;

// What a toolkit key event says about the key, for the recorder's rules.
KeyPress keyPressFrom(const QKeyEvent& event);
// The key code of the toolkit's key, for platforms that give no native key code: letters,
// digits, Return, Tab, Space, Backspace, Escape, F1 to F12 and the arrows.
std::optional<uint16_t> fallbackKeyCode(int qtKey);

class ShortcutRecorder final : public QPushButton {
 public:
  explicit ShortcutRecorder(QWidget* parent = nullptr);
  ~ShortcutRecorder() override;

  // Shows its label; does not call onRecorded.
  void setShortcut(const std::optional<Shortcut>& shortcut);
  const std::optional<Shortcut>& shortcut() const { return shortcut_; }
  // The label without a shortcut; "записать" unless set.
  void setEmptyText(const QString& text);
  bool isRecording() const { return recording_; }
  void startRecording();
  // Also when the widget is hidden or destroyed.
  void stopRecording();

  // A key press was recorded (a user action).
  std::function<void(const Shortcut&)> onRecorded;
  std::function<void(bool recording)> onRecordingChanged;

  QSize sizeHint() const override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void showCap();
  void setRecording(bool recording);

  KeyCap* cap_;
  std::optional<Shortcut> shortcut_;
  std::string emptyText_ = ShortcutRecorderModel::kRecord;
  bool recording_ = false;
};

}  // namespace quorell
