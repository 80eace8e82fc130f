#include "ui/widgets/profile_row.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/widgets/app_chooser.hpp"
#include "ui/widgets/eliding_line_edit.hpp"
#include "ui/widgets/panel_colors.hpp"
#include "ui/widgets/shortcut_recorder.hpp"
#include "ui/widgets/symbol_icon.hpp"
#include "ui/widgets/qt_text.hpp"

namespace quorell {
namespace {

// The application and the name share what the shortcut, the mode and the end button leave of
// the window's width, half each; every row's shortcut column takes the pane's widest shortcut,
// so the leading fields come out equally wide in every row and the shortcuts line up whatever
// the names. Below these widths a field would show too little to be told apart.
constexpr int kChooserWidth = 150;
constexpr int kLeadingMinimum = 90;
constexpr int kRowSpacing = 6;

QToolButton* plainButton(QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setAutoRaise(true);
  button->setIconSize(QSize(16, 16));
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

}  // namespace

ProfileRow::ProfileRow(const ProfileRowView& view, Workspace& workspace, QWidget* parent)
    : QWidget(parent), view_(view) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 2, 0, 2);
  row->setSpacing(kRowSpacing);

  select_ = plainButton(this);
  select_->setToolTip(SettingsViewModel::kSelectHelp);
  connect(select_, &QToolButton::clicked, this, [this] {
    if (onSelect) onSelect();
  });
  row->addWidget(select_);

  if (view.builtIn) {
    // The built-in profile has no application, so its name spans both leading columns.
    auto* namesBox = new QWidget(this);
    namesBox->setMinimumWidth(2 * kLeadingMinimum + kRowSpacing);
    namesBox->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* names = new QVBoxLayout(namesBox);
    names->setContentsMargins(0, 0, 0, 0);
    names->setSpacing(0);
    builtInName_ = new QLabel(namesBox);
    builtInName_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    builtInName_->setToolTip(SettingsViewModel::kBuiltInHelp);
    auto* caption = new QLabel(SettingsViewModel::kBuiltInCaption, namesBox);
    QFont small = caption->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    caption->setFont(small);
    QPalette secondary = caption->palette();
    secondary.setColor(QPalette::WindowText, PanelColors::secondary());
    caption->setPalette(secondary);
    caption->setToolTip(SettingsViewModel::kBuiltInHelp);
    caption->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    names->addWidget(builtInName_);
    names->addWidget(caption);
    row->addWidget(namesBox, 2);
  } else {
    chooser_ = new AppChooser(workspace, SettingsViewModel::kAppPlaceholder, kChooserWidth, this);
    chooser_->onChanged = [this](const AppChoice& choice) {
      if (onAppChanged) onAppChanged(choice);
    };
    chooser_->setMinimumWidth(kLeadingMinimum);
    chooser_->setMaximumWidth(QWIDGETSIZE_MAX);
    chooser_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    row->addWidget(chooser_, 1);
    name_ = new ElidingLineEdit(this);
    name_->setPlaceholderText(SettingsViewModel::kNamePlaceholder);
    name_->setHelp(SettingsViewModel::kNameHelp);
    name_->setFrame(false);
    name_->setMinimumWidth(kLeadingMinimum);
    name_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    connect(name_, &QLineEdit::textEdited, this, [this](const QString& value) {
      if (onNameEdited) onNameEdited(value.toStdString());
    });
    row->addWidget(name_, 1);
  }

  recorderCell_ = new QWidget(this);
  recorderCell_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  auto* cell = new QHBoxLayout(recorderCell_);
  cell->setContentsMargins(0, 0, 0, 0);
  recorder_ = new ShortcutRecorder(recorderCell_);
  recorder_->onRecorded = [this](const Shortcut& shortcut) {
    if (onRecorded) onRecorded(shortcut);
  };
  recorder_->onRecordingChanged = [this](bool recording) {
    if (onRecordingChanged) onRecordingChanged(recording);
  };
  cell->addWidget(recorder_);
  cell->addStretch(1);
  row->addWidget(recorderCell_);

  mode_ = new QComboBox(this);
  mode_->setAccessibleName(SettingsViewModel::kModeTitle);
  mode_->addItem(SettingsViewModel::kModeTap);
  mode_->addItem(SettingsViewModel::kModeHold);
  // Hidden without a shortcut, but the row keeps its place so the columns stay aligned; the
  // leading fields are measured with it in every row.
  QSizePolicy keep = mode_->sizePolicy();
  keep.setRetainSizeWhenHidden(true);
  mode_->setSizePolicy(keep);
  connect(mode_, &QComboBox::activated, this, [this](int index) {
    if (onModeChanged) onModeChanged(index == 1 ? DictationMode::hold : DictationMode::tap);
  });
  row->addWidget(mode_);

  end_ = plainButton(this);
  QSizePolicy keepEnd = end_->sizePolicy();
  keepEnd.setRetainSizeWhenHidden(true);
  end_->setSizePolicy(keepEnd);
  connect(end_, &QToolButton::clicked, this, [this] {
    if (onEnd) onEnd();
  });
  row->addWidget(end_);

  view_.name.clear();  // so the first show fills every field
  showValues(view);
}

void ProfileRow::showValues(const ProfileRowView& view) {
  const QColor tint = PanelColors::profile(view.color);
  QColor shown = tint;
  shown.setAlphaF(view.selectOpacity);
  select_->setIcon(QIcon(SymbolIcon::pixmap(view.selectSymbol, 16, shown)));
  select_->setAccessibleName(qs(view.selectAccessibleName));

  view_.name = view.name;
  showBuiltInName();
  if (chooser_ && chooser_->choice() != view.app) chooser_->setChoice(view.app);
  if (name_ && name_->text() != qs(view.name)) name_->setText(qs(view.name));

  recorder_->setEmptyText(qs(view.capEmptyText));
  recorder_->setToolTip(qs(view.capHelp));
  if (!recorder_->isRecording()) recorder_->setShortcut(view.shortcut);

  {
    const QSignalBlocker quiet(mode_);
    mode_->setCurrentIndex(view.mode == DictationMode::hold ? 1 : 0);
  }
  mode_->setVisible(view.modeVisible);
  mode_->setEnabled(view.modeVisible);

  end_->setIcon(QIcon(SymbolIcon::pixmap(view.endSymbol, 16, PanelColors::secondary())));
  end_->setToolTip(qs(view.endHelp));
  end_->setAccessibleName(qs(view.endAccessibleName));
  end_->setVisible(view.endVisible);
  end_->setEnabled(view.endEnabled);
  view_ = view;
}

void ProfileRow::setShortcutColumn(int width) { recorderCell_->setMinimumWidth(width); }

int ProfileRow::shortcutWidth() const { return recorder_->sizeHint().width(); }

void ProfileRow::showBuiltInName() {
  if (!builtInName_) return;
  const QString name = qs(view_.name);
  const QString shown = builtInName_->fontMetrics().elidedText(
      name, Qt::ElideRight, std::max(builtInName_->contentsRect().width(), kLeadingMinimum));
  builtInName_->setText(shown);
  builtInName_->setToolTip(shown == name ? QString(SettingsViewModel::kBuiltInHelp)
                                         : name + "\n\n" + SettingsViewModel::kBuiltInHelp);
}

void ProfileRow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The name's room is known only once the row is laid out.
  showBuiltInName();
}

}  // namespace quorell
