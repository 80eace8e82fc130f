#include "ui/widgets/settings_panes.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/widgets/panel_colors.hpp"
#include "ui/widgets/profile_row.hpp"
#include "ui/widgets/shortcut_recorder.hpp"
#include "ui/widgets/symbol_icon.hpp"
#include "ui/widgets/qt_text.hpp"

namespace quorell {
namespace {


// Passing the widget to the layout's constructor installs the layout on it, so the widget owns the
// result and callers only add to it. The widget must not have a layout yet.
QVBoxLayout* column(QWidget* widget) {
  auto* layout = new QVBoxLayout(widget);
  layout->setContentsMargins(16, 12, 16, 12);
  layout->setSpacing(10);
  return layout;
}

// A grouped-form section: an optional heading over a box of rows.
QGroupBox* section(const QString& title, QWidget* parent) {
  auto* box = new QGroupBox(title, parent);
  auto* rows = new QVBoxLayout(box);
  rows->setSpacing(8);
  return box;
}

// The cast is unchecked: it holds for boxes made by section(), which installs a QVBoxLayout. A box
// with another kind of layout must not be passed here.
QVBoxLayout* rowsOf(QGroupBox* box) { return static_cast<QVBoxLayout*>(box->layout()); }

// The colour is read once, when the label is made, and stored in the label's own palette.
QLabel* secondaryLabel(const QString& value, QWidget* parent) {
  auto* label = new QLabel(value, parent);
  label->setWordWrap(true);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, PanelColors::secondary());
  label->setPalette(palette);
  return label;
}

QLabel* captionLabel(const QString& value, QWidget* parent) {
  auto* label = secondaryLabel(value, parent);
  QFont small = label->font();
  // Scales the inherited size instead of fixing one, so captions follow the application font: 10
  // pt becomes 9 pt.
  small.setPointSizeF(small.pointSizeF() * 0.9);
  label->setFont(small);
  return label;
}

// Starts without text; the pane's refresh() fills it and decides whether it is visible.
QLabel* errorLabel(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setWordWrap(true);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, QColor(215, 0, 21));
  label->setPalette(palette);
  return label;
}

// Auto-default is switched off so that the button does not become the one Return presses when it
// sits in a dialog.
QPushButton* linkButton(const QString& title, QWidget* parent) {
  auto* button = new QPushButton(title, parent);
  button->setFlat(true);
  button->setCursor(Qt::PointingHandCursor);
  button->setAutoDefault(false);
  QPalette palette = button->palette();
  palette.setColor(QPalette::ButtonText, PanelColors::accent());
  button->setPalette(palette);
  return button;
}

// A label over its caption, for the left side of a row.
QWidget* labelled(const QString& title, const QString& caption, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  layout->addWidget(new QLabel(title, box));
  layout->addWidget(captionLabel(caption, box));
  return box;
}

void fill(QComboBox* picker, const std::vector<PickerEntry>& entries) {
  const QSignalBlocker quiet(picker);
  picker->clear();
  int checked = -1;
  for (size_t i = 0; i < entries.size(); ++i) {
    picker->addItem(qs(entries[i].name));
    if (entries[i].checked) checked = static_cast<int>(i);
  }
  picker->setCurrentIndex(checked);
  // A long device name is cut by the picker's width; the tooltip tells it whole.
  picker->setToolTip(picker->currentText());
}

}  // namespace

// ---------------------------------------------------------------------------------------------

MicrophonePane::MicrophonePane(SettingsViewModel& viewModel, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel) {
  // Two sibling containers, installed_ and notInstalled_, hold the alternative contents, and
  // refresh() shows exactly one of them. The login box is added to the outer layout and so stays
  // visible in both cases.
  auto* layout = column(this);

  // With the virtual microphone.
  installed_ = new QWidget(this);
  auto* installedColumn = new QVBoxLayout(installed_);
  installedColumn->setContentsMargins(0, 0, 0, 0);
  installedColumn->setSpacing(10);
  auto* keeping = section({}, installed_);
  keeper_ = new QCheckBox(SettingsViewModel::kKeeperToggle, keeping);
  connect(keeper_, &QCheckBox::clicked, this,
          [this](bool on) { viewModel_.setKeepsDefaultMic(on); });
  keeperCaption_ = captionLabel({}, keeping);
  keeperNotice_ = new QWidget(keeping);
  auto* noticeRow = new QHBoxLayout(keeperNotice_);
  noticeRow->setContentsMargins(0, 0, 0, 0);
  auto* warning = new QLabel(keeperNotice_);
  warning->setPixmap(SymbolIcon::pixmap("exclamationmark.triangle.fill", 16, Qt::black));
  warning->setAlignment(Qt::AlignTop);
  keeperNoticeText_ = new QLabel(keeperNotice_);
  keeperNoticeText_->setWordWrap(true);
  noticeRow->addWidget(warning);
  noticeRow->addWidget(keeperNoticeText_, 1);
  auto* sourceRow = new QHBoxLayout;
  sourceRow->addWidget(new QLabel(SettingsViewModel::kSourcePicker, keeping));
  sources_ = new QComboBox(keeping);
  sources_->setMinimumWidth(220);
  // activated comes only from a choice made by the user, so the index belongs to an existing item
  // and the cast to size_t cannot meet -1.
  connect(sources_, &QComboBox::activated, this,
          [this](int index) { viewModel_.chooseSourceMic(static_cast<size_t>(index)); });
  sourceRow->addStretch(1);
  sourceRow->addWidget(sources_);
  rowsOf(keeping)->addWidget(keeper_);
  rowsOf(keeping)->addWidget(keeperCaption_);
  rowsOf(keeping)->addWidget(keeperNotice_);
  rowsOf(keeping)->addLayout(sourceRow);
  installedColumn->addWidget(keeping);

  auto* driver = section({}, installed_);
  auto* driverRow = new QHBoxLayout;
  driverRow->addWidget(new QLabel(SettingsViewModel::kMicRow, driver));
  driverRow->addStretch(1);
  update_ = new QPushButton(SettingsViewModel::kUpdate, driver);
  update_->setAutoDefault(false);
  connect(update_, &QPushButton::clicked, this, [this] { viewModel_.updateMic(); });
  remove_ = new QPushButton(SettingsViewModel::kRemove, driver);
  remove_->setAutoDefault(false);
  connect(remove_, &QPushButton::clicked, this, [this] {
    // The hook is looked up at click time, so it can be set after construction; while it is empty
    // the pane's own dialog asks. Removal starts only on a true answer.
    if (confirmRemoval ? confirmRemoval() : askToRemove()) viewModel_.removeMic();
  });
  driverRow->addWidget(update_);
  driverRow->addWidget(remove_);
  auto* sound = linkButton(SettingsViewModel::kOpenSound, driver);
  connect(sound, &QPushButton::clicked, this, [this] { openSoundSettings(); });
  rowsOf(driver)->addLayout(driverRow);
  rowsOf(driver)->addWidget(sound, 0, Qt::AlignLeft);
  installedColumn->addWidget(driver);
  // There are two labels for the same install error, one in each container, so the message appears
  // whichever container is shown.
  error_ = errorLabel(installed_);
  installedColumn->addWidget(error_);
  layout->addWidget(installed_);

  // Without it.
  notInstalled_ = new QWidget(this);
  auto* notInstalledColumn = new QVBoxLayout(notInstalled_);
  notInstalledColumn->setContentsMargins(0, 0, 0, 0);
  notInstalledColumn->setSpacing(10);
  auto* installBox = section({}, notInstalled_);
  auto* installRow = new QHBoxLayout;
  installRow->addWidget(
      labelled(SettingsViewModel::kMicRow, SettingsViewModel::kInstallCaption, installBox), 1);
  progress_ = new QProgressBar(installBox);
  // An equal minimum and maximum of zero puts the bar in Qt's busy mode, which shows activity
  // without a percentage.
  progress_->setRange(0, 0);
  progress_->setFixedWidth(40);
  progress_->setTextVisible(false);
  QSizePolicy keep = progress_->sizePolicy();
  // The hidden bar keeps its place in the row, so the install button does not shift when progress
  // starts or ends.
  keep.setRetainSizeWhenHidden(true);
  progress_->setSizePolicy(keep);
  install_ = new QPushButton(installBox);
  install_->setAutoDefault(false);
  connect(install_, &QPushButton::clicked, this, [this] { viewModel_.installMic(); });
  installRow->addWidget(progress_, 0, Qt::AlignVCenter);
  installRow->addWidget(install_, 0, Qt::AlignVCenter);
  rowsOf(installBox)->addLayout(installRow);
  notInstalledColumn->addWidget(installBox);
  // Here the failure is the install section's footer.
  installFooter_ = errorLabel(notInstalled_);
  notInstalledColumn->addWidget(installFooter_);
  auto* other = section(SettingsViewModel::kOtherDevice, notInstalled_);
  auto* outputRow = new QHBoxLayout;
  outputRow->addWidget(new QLabel(SettingsViewModel::kOutputPicker, other));
  outputRow->addStretch(1);
  outputs_ = new QComboBox(other);
  outputs_->setMinimumWidth(220);
  connect(outputs_, &QComboBox::activated, this,
          [this](int index) { viewModel_.chooseOutput(static_cast<size_t>(index)); });
  auto* refresh = new QPushButton(SettingsViewModel::kRefreshDevices, other);
  refresh->setAutoDefault(false);
  connect(refresh, &QPushButton::clicked, this, [this] { viewModel_.refreshDevices(); });
  outputRow->addWidget(outputs_);
  outputRow->addWidget(refresh);
  rowsOf(other)->addLayout(outputRow);
  notInstalledColumn->addWidget(other);
  layout->addWidget(notInstalled_);

  auto* loginBox = section({}, this);
  login_ = new QCheckBox(SettingsViewModel::kOpensAtLogin, loginBox);
  connect(login_, &QCheckBox::clicked, this, [this](bool on) {
    // The click has already flipped the box, so the state is read back afterwards: if the setter
    // left opensAtLogin as it was, the box returns to the old value. setChecked does not emit
    // clicked, so this does not call the handler again.
    viewModel_.setOpensAtLogin(on);
    login_->setChecked(viewModel_.state().opensAtLogin);
  });
  rowsOf(loginBox)->addWidget(login_);
  layout->addWidget(loginBox);
  layout->addStretch(1);

  // The default way to start a program; a caller can replace it. The command must hold at least
  // the program name, since front() is read unconditionally. Each further element stays one
  // argument even with spaces in it: {"prog", "a b"} starts prog with the single argument "a b".
  startProgram = [](const std::vector<std::string>& command) {
    QStringList arguments;
    for (size_t i = 1; i < command.size(); ++i) arguments << qs(command[i]);
    return QProcess::startDetached(qs(command.front()), arguments);
  };
}

// Only the container being shown gets new values. The hidden one may hold old ones, which does no
// harm because the pass that makes it visible also fills it.
void MicrophonePane::refresh(const SettingsState& state) {
  const MicrophonePaneView view = SettingsViewModel::microphonePane(state);
  installed_->setVisible(view.installed);
  notInstalled_->setVisible(!view.installed);
  if (view.installed) {
    keeper_->setChecked(view.keepsDefaultMic);
    keeperCaption_->setText(qs(view.keeperCaption));
    keeperNotice_->setVisible(view.keeperNotice.has_value());
    keeperNoticeText_->setText(qs(view.keeperNotice.value_or("")));
    fill(sources_, view.sourceMics);
    update_->setVisible(view.showsUpdate);
    update_->setEnabled(view.updateEnabled);
    remove_->setEnabled(view.removeEnabled);
  } else {
    install_->setText(qs(view.installTitle));
    install_->setEnabled(view.installEnabled);
    progress_->setVisible(view.showsProgress);
    fill(outputs_, view.outputDevices);
  }
  // Both labels are set without asking which container is shown: a label inside a hidden container
  // stays off screen even when it is marked visible. Without an error the text is cleared as well
  // as hidden.
  for (QLabel* label : {error_, installFooter_}) {
    label->setVisible(view.installError.has_value());
    label->setText(qs(view.installError.value_or("")));
  }
  login_->setChecked(view.opensAtLogin);
}

// Runs a modal dialog and returns true only if the destructive button was clicked. Cancel is the
// default button, so pressing Return straight away keeps the microphone, and closing the dialog
// with Escape also counts as a refusal.
bool MicrophonePane::askToRemove() {
  QMessageBox box(QMessageBox::Warning, SettingsViewModel::kRemoveTitle,
                  SettingsViewModel::kRemoveMessage, QMessageBox::NoButton, this);
  QPushButton* confirm = box.addButton(SettingsViewModel::kRemoveConfirm, QMessageBox::DestructiveRole);
  box.addButton(QMessageBox::Cancel);
  box.setDefaultButton(QMessageBox::Cancel);
  box.exec();
  // The buttons belong to box, which lives until the function returns, so comparing the pointers
  // is valid here.
  return box.clickedButton() == confirm;
}

// The view model picks the command, using the lambda to ask whether a program can be found on the
// executable search path.
void MicrophonePane::openSoundSettings() {
  const auto command = SettingsViewModel::soundSettingsCommand([](const std::string& program) {
    return !QStandardPaths::findExecutable(qs(program)).isEmpty();
  });
  // The order of the tests matters: the command is dereferenced only once it is known to exist,
  // and startProgram is called only if it is set. No command, no starter or a failed start all
  // lead to the message below.
  if (command && startProgram && startProgram(*command)) return;
  QMessageBox::information(this, SettingsViewModel::kOpenSound,
                           SettingsViewModel::kNoSoundSettings);
}

// ---------------------------------------------------------------------------------------------

ButtonsPane::ButtonsPane(SettingsViewModel& viewModel, Workspace& workspace, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), workspace_(workspace) {
  auto* layout = column(this);

  auto* trust = section({}, this);
  auto* trustRow = new QHBoxLayout;
  // The trust label is read once here; refresh() does not update it.
  trustRow->addWidget(
      labelled(QString::fromStdString(viewModel_.trustLabel()), SettingsViewModel::kTrustCaption,
               trust),
      1);
  // The granted text and the two link buttons share the right side of the row, and refresh() shows
  // one or the other depending on view.trusted.
  granted_ = secondaryLabel(SettingsViewModel::kGranted, trust);
  granted_->setWordWrap(false);
  trustButtons_ = new QWidget(trust);
  auto* buttons = new QHBoxLayout(trustButtons_);
  buttons->setContentsMargins(0, 0, 0, 0);
  auto* check = linkButton(SettingsViewModel::kCheck, trustButtons_);
  connect(check, &QPushButton::clicked, this, [this] { viewModel_.refreshTrust(); });
  auto* grant = linkButton(SettingsViewModel::kGrant, trustButtons_);
  connect(grant, &QPushButton::clicked, this, [this] { viewModel_.grantKeyAccess(); });
  buttons->addWidget(check);
  buttons->addWidget(grant);
  trustRow->addWidget(granted_, 0, Qt::AlignVCenter);
  trustRow->addWidget(trustButtons_, 0, Qt::AlignVCenter);
  rowsOf(trust)->addLayout(trustRow);
  layout->addWidget(trust);

  auto* profiles = section(SettingsViewModel::kMicButtonSection, this);
  // Profile rows get a nested layout of their own, so rows added later still appear above the add
  // button.
  rowsLayout_ = new QVBoxLayout;
  rowsLayout_->setSpacing(2);
  rowsOf(profiles)->addLayout(rowsLayout_);
  auto* add = new QPushButton(SettingsViewModel::kAddProfile, profiles);
  add->setAutoDefault(false);
  connect(add, &QPushButton::clicked, this, [this] { viewModel_.addProfile(); });
  rowsOf(profiles)->addWidget(add, 0, Qt::AlignLeft);
  layout->addWidget(profiles);
  footer_ = captionLabel({}, this);
  layout->addWidget(footer_);
  layout->addStretch(1);
}

// A recording ends while the pane is whole, not while its rows are being torn down.
ButtonsPane::~ButtonsPane() { stopRecording(); }

void ButtonsPane::refresh(const SettingsState& state) {
  const ButtonsPaneView view = SettingsViewModel::buttonsPane(state, recordingID_);
  granted_->setVisible(view.trusted);
  trustButtons_->setVisible(!view.trusted);
  footer_->setText(qs(view.footer));
  bool sameRows = rows_.size() == view.rows.size();
  for (size_t i = 0; sameRows && i < rows_.size(); ++i) sameRows = rows_[i]->id() == view.rows[i].id;
  if (!sameRows) {
    rebuildRows(view);
  } else {
    for (size_t i = 0; i < rows_.size(); ++i) rows_[i]->showValues(view.rows[i]);
  }
  alignShortcuts();
}

void ButtonsPane::alignShortcuts() {
  int widest = 0;
  for (auto* row : rows_) widest = std::max(widest, row->shortcutWidth());
  for (auto* row : rows_) row->setShortcutColumn(widest);
}

void ButtonsPane::rebuildRows(const ButtonsPaneView& view) {
  // Must come before rows_ is cleared, because stopRecording() reaches the recorders through
  // rows_. A rebuild therefore ends any recording in progress.
  stopRecording();
  for (auto* row : rows_) {
    // Deletion waits for the event loop, so the old row is hidden now to keep it from being seen
    // beside its replacement.
    row->hide();
    rowsLayout_->removeWidget(row);
    // A row may be the sender of the change that removes it.
    row->deleteLater();
  }
  rows_.clear();
  for (const auto& rowView : view.rows) {
    auto* row = new ProfileRow(rowView, workspace_, this);
    // The callbacks below outlive view, so they capture copies of the id and the flag, not a
    // reference to rowView.
    const Uuid id = rowView.id;
    const bool builtIn = rowView.builtIn;
    row->onSelect = [this, id] { viewModel_.selectProfile(id); };
    row->onEnd = [this, id, builtIn] {
      // Ending a built-in profile only clears its shortcut and leaves the profile in place; any
      // other profile is deleted.
      if (builtIn) {
        viewModel_.setShortcut(id, std::nullopt);
      } else {
        viewModel_.deleteProfile(id);
      }
    };
    row->onRecorded = [this, id](const Shortcut& shortcut) { viewModel_.setShortcut(id, shortcut); };
    row->onRecordingChanged = [this, id, row](bool recording) {
      if (recording) {
        // One recording at a time: starting here stops any other.
        for (auto* other : rows_) {
          if (other != row) other->recorder()->stopRecording();
        }
        // Stored after the others are stopped. If A is recording and B starts, a false report from
        // A's row clears A's id first, and then B's id is stored.
        recordingID_ = id;
      } else if (recordingID_ == id) {
        recordingID_.reset();
      }
    };
    row->onModeChanged = [this, id](DictationMode mode) { viewModel_.setMode(id, mode); };
    row->onAppChanged = [this, id](const AppChoice& choice) { viewModel_.setApp(id, choice); };
    row->onNameEdited = [this, id](const std::string& name) { viewModel_.setName(id, name); };
    // The row is created with the pane as parent, but adding it to the layout moves it under the
    // group box that holds the layout.
    rowsLayout_->addWidget(row);
    rows_.push_back(row);
  }
}

// Can be called at any time: a recorder that is not recording ignores the call, and with no rows
// only the id is reset.
void ButtonsPane::stopRecording() {
  for (auto* row : rows_) row->recorder()->stopRecording();
  recordingID_.reset();
}

// ---------------------------------------------------------------------------------------------

DevicesPane::DevicesPane(SettingsViewModel& viewModel, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel) {
  auto* layout = column(this);
  auto* devices = section(SettingsViewModel::kDevicesSection, this);
  // Unlike the buttons pane, this uses the section's own layout. empty_ stays in it permanently as
  // the first item, and device rows are appended after it.
  rowsLayout_ = rowsOf(devices);
  empty_ = secondaryLabel(SettingsViewModel::kNoDevices, devices);
  rowsLayout_->addWidget(empty_);
  layout->addWidget(devices);
  layout->addWidget(captionLabel(SettingsViewModel::kDevicesFooter, this));
  layout->addStretch(1);
}

// Compares the new rows with shown_, the copy from the last build, and leaves the widgets alone
// when they are equal. Because whole rows are compared, a difference in one of them rebuilds the
// list.
void DevicesPane::refresh(const SettingsState& state) {
  const auto rows = SettingsViewModel::deviceRows(state);
  empty_->setVisible(rows.empty());
  // shown_ and rows_ both start empty, so a first refresh without devices stops here with the
  // empty label already visible.
  if (rows == shown_) return;
  shown_ = rows;
  for (auto* row : rows_) {
    row->hide();
    rowsLayout_->removeWidget(row);
    // Deferred deletion matters here because a row's forget button may still be delivering the
    // click that led to this refresh.
    row->deleteLater();
  }
  rows_.clear();
  // Read at build time, so icons keep this colour until the rows are built again.
  const QColor ink = palette().color(QPalette::WindowText);
  for (const auto& device : rows) {
    auto* row = new QWidget(this);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    auto* icon = new QLabel(row);
    icon->setPixmap(SymbolIcon::pixmap(device.symbol, 16, ink));
    line->addWidget(icon);
    auto* name = new QLabel(qs(device.name), row);
    name->setTextFormat(Qt::PlainText);  // the device chose it: never markup
    line->addWidget(name, 1);
    auto* forget = new QPushButton(SettingsViewModel::kForget, row);
    forget->setAutoDefault(false);
    // Copied for the click handler, since rows is gone by the time the button is pressed.
    const Uuid id = device.id;
    connect(forget, &QPushButton::clicked, this, [this, id] { viewModel_.forget(id); });
    line->addWidget(forget);
    rowsLayout_->addWidget(row);
    rows_.push_back(row);
  }
}

// ---------------------------------------------------------------------------------------------

ClaudePane::ClaudePane(SettingsViewModel& viewModel, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel) {
  auto* layout = column(this);
  auto* hooks = section({}, this);
  toggle_ = new QCheckBox(SettingsViewModel::kClaudeToggle, hooks);
  // Connected to clicked, not toggled, so neither the correction below nor refresh() calls
  // setClaudeHooks again.
  connect(toggle_, &QCheckBox::clicked, this, [this](bool on) {
    viewModel_.setClaudeHooks(on);
    // A change that did not take shows the state as it is.
    toggle_->setChecked(viewModel_.state().claudeHooksInstalled);
  });
  rowsOf(hooks)->addWidget(toggle_);
  rowsOf(hooks)->addWidget(captionLabel(SettingsViewModel::kClaudeCaption, hooks));
  layout->addWidget(hooks);
  layout->addWidget(captionLabel(SettingsViewModel::kClaudeFooter, this));
  layout->addStretch(1);
}

// Reads the flag straight from the state, without an intermediate view as in the other panes.
void ClaudePane::refresh(const SettingsState& state) { toggle_->setChecked(state.claudeHooksInstalled); }

}  // namespace quorell
