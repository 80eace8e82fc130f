#include "ui/widgets/shortcut_recorder.hpp"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>

#include "platform/input/linux_key_map.hpp"
#include "ui/widgets/key_cap.hpp"

namespace quorell {

std::optional<uint16_t> fallbackKeyCode(int qtKey) {
  // The letters and digits in the order of the alphabet, as the system's key codes number them.
  static constexpr uint16_t kLetters[26] = {0,  11, 8,  2,  14, 3,  5,  4,  34, 38, 40, 37, 46,
                                            45, 31, 35, 12, 15, 1,  17, 32, 9,  13, 7,  16, 6};
  static constexpr uint16_t kDigits[10] = {29, 18, 19, 20, 21, 23, 22, 26, 28, 25};
  static constexpr uint16_t kFunctionKeys[12] = {122, 120, 99, 118, 96, 97,
                                                 98,  100, 101, 109, 103, 111};
  if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) return kLetters[qtKey - Qt::Key_A];
  if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) return kDigits[qtKey - Qt::Key_0];
  if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F12) return kFunctionKeys[qtKey - Qt::Key_F1];
  switch (qtKey) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return 36;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      return 48;
    case Qt::Key_Space:
      return 49;
    case Qt::Key_Backspace:
      return 51;
    case Qt::Key_Escape:
      return 53;
    case Qt::Key_Left:
      return 123;
    case Qt::Key_Right:
      return 124;
    case Qt::Key_Down:
      return 125;
    case Qt::Key_Up:
      return 126;
    default:
      return std::nullopt;
  }
}

KeyPress keyPressFrom(const QKeyEvent& event) {
  KeyPress press;
  press.nativeScanCode = event.nativeScanCode();
  press.fallbackKeyCode = fallbackKeyCode(event.key());
  const Qt::KeyboardModifiers modifiers = event.modifiers();
  press.shift = modifiers & Qt::ShiftModifier;
  press.control = modifiers & Qt::ControlModifier;
  press.alt = modifiers & Qt::AltModifier;
  press.super = modifiers & Qt::MetaModifier;
  switch (event.key()) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
      press.isModifierKey = true;
      break;
    default:
      break;
  }
  // The key's own character: the toolkit names printable keys by their unshifted upper-case
  // character, which is what a label shows anyway.
  const int key = event.key();
  if (key > 0x20 && key < 0x7F) {
    press.text = QString(QChar(key)).toLower().toStdString();
  } else if (!event.text().isEmpty() && event.text().at(0).isPrint()) {
    press.text = event.text().toLower().toStdString();
  }
  return press;
}

ShortcutRecorder::ShortcutRecorder(QWidget* parent) : QPushButton(parent) {
  setFlat(true);
  setToolTip(ShortcutRecorderModel::kTooltip);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // A default button elsewhere in the window keeps its role: this one never takes Return.
  setAutoDefault(false);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(2, 2, 2, 2);
  cap_ = new KeyCap(this);
  // Clicks on the cap are the button's.
  cap_->setAttribute(Qt::WA_TransparentForMouseEvents);
  layout->addWidget(cap_);
  showCap();
  connect(this, &QPushButton::clicked, this, [this] {
    if (recording_) {
      stopRecording();
    } else {
      startRecording();
    }
  });
}

ShortcutRecorder::~ShortcutRecorder() {
  if (recording_) qApp->removeEventFilter(this);
}

void ShortcutRecorder::setShortcut(const std::optional<Shortcut>& shortcut) {
  shortcut_ = shortcut;
  showCap();
}

void ShortcutRecorder::setEmptyText(const QString& text) {
  emptyText_ = text.toStdString();
  showCap();
}

void ShortcutRecorder::startRecording() {
  if (recording_) return;
  qApp->installEventFilter(this);
  setRecording(true);
}

void ShortcutRecorder::stopRecording() {
  if (!recording_) return;
  qApp->removeEventFilter(this);
  setRecording(false);
}

void ShortcutRecorder::setRecording(bool recording) {
  recording_ = recording;
  showCap();
  if (onRecordingChanged) onRecordingChanged(recording);
}

void ShortcutRecorder::showCap() {
  cap_->setCap(ShortcutRecorderModel::cap(recording_, shortcut_, emptyText_));
  setAccessibleName(QString::fromStdString(cap_->cap().text));
  updateGeometry();
}

QSize ShortcutRecorder::sizeHint() const { return cap_->sizeHint() + QSize(4, 4); }

bool ShortcutRecorder::eventFilter(QObject* watched, QEvent* event) {
  if (!recording_) return false;
  // Only key presses sent to this application's own windows reach the filter at all.
  if (event->type() == QEvent::ShortcutOverride) {
    // Taken here, so no menu or window shortcut fires and the key comes as a plain press.
    event->accept();
    return true;
  }
  if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
  const auto& key = static_cast<const QKeyEvent&>(*event);
  const auto down = ShortcutRecorderModel::keyDown(keyPressFrom(key), keyCodeForLinuxKey);
  if (down) {
    Shortcut recorded = shortcutFromEvent(*down);
    shortcut_ = recorded;
    stopRecording();
    if (onRecorded) onRecorded(recorded);
  }
  // Swallowed either way: a key that starts or ends a recording never acts in the window.
  return true;
}

void ShortcutRecorder::hideEvent(QHideEvent* event) {
  stopRecording();
  QPushButton::hideEvent(event);
}

}  // namespace quorell
