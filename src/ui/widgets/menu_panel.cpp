/*
 * Builds the panel's widgets once and then keeps them in step with the view model. Changes reach
 * it through an observer that books a single refresh per burst; refresh takes one state, derives
 * each row's view from it and writes that into the existing widgets. User actions go the other
 * way, into the view model, apart from quitting, which calls the function given at construction.
 * Showing or hiding rows triggers layout requests, after which the window is fitted to its
 * contents again.
 */
#include "ui/widgets/menu_panel.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/widgets/key_cap.hpp"
#include "ui/widgets/link_chip.hpp"
#include "ui/widgets/panel_colors.hpp"
#include "ui/widgets/status_dot.hpp"
#include "ui/widgets/symbol_icon.hpp"
#include "ui/widgets/waveform_view.hpp"
#include "ui/widgets/qt_text.hpp"

namespace quorell {
namespace {


QFrame* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  return line;
}

// The fixed width equals the size of the pixmaps setSymbol makes, so the texts beside the symbols
// line up from row to row, even before a symbol is set.
QLabel* panelSymbolLabel(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setFixedWidth(16);
  label->setAccessibleName(QString());
  return label;
}

// Remembers what the label shows in a dynamic property, so that repeated refreshes do not render
// the same pixmap again. The key includes alpha: "mic" in opaque red is "mic#ffff0000", and a
// change of opacity alone still counts as a new picture.
void setSymbol(QLabel* label, const std::string& name, const QColor& color) {
  const QString key = qs(name) + color.name(QColor::HexArgb);
  if (label->property("symbol").toString() == key) return;
  label->setProperty("symbol", key);
  label->setPixmap(SymbolIcon::pixmap(name, 16, color));
}

}  // namespace

// The widgets must all exist before the closing refresh, which writes to them without checking.
// The remote rows take their titles and captions here; later refreshes change only their symbols
// and key caps.
MenuPanel::MenuPanel(MenuPanelViewModel& viewModel, Mode mode, std::function<void()> quit)
    : viewModel_(viewModel),
      mode_(mode),
      quit_(std::move(quit)),
      self_(std::make_shared<MenuPanel*>(this)) {
  if (mode_ == Mode::popup) {
    // A popup closes by itself when the user clicks anywhere else.
    setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
  } else {
    setWindowFlags(Qt::Window);
  }
  setWindowTitle(MenuPanelViewModel::kTitle);
  setFixedWidth(kWidth);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(14, 14, 14, 14);
  column->setSpacing(12);

  // Header.
  auto* header = new QHBoxLayout;
  header->setSpacing(10);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(1);
  auto* title = new QLabel(MenuPanelViewModel::kTitle, this);
  QFont headline = title->font();
  headline.setBold(true);
  title->setFont(headline);
  auto* statusRow = new QHBoxLayout;
  statusRow->setSpacing(5);
  dot_ = new StatusDot(7, this);
  status_ = new QLabel(this);
  status_->setForegroundRole(QPalette::PlaceholderText);
  statusRow->addWidget(dot_);
  statusRow->addWidget(status_);
  statusRow->addStretch(1);
  titles->addWidget(title);
  titles->addLayout(statusRow);
  switch_ = new QCheckBox(this);
  switch_->setAccessibleName(MenuPanelViewModel::kSwitchLabel);
  header->addLayout(titles);
  header->addStretch(1);
  header->addWidget(switch_);
  column->addLayout(header);
  // A failed start may change nothing the panel observes (the same problem again), so the switch
  // takes the outcome at once instead of waiting for a refresh that may not come.
  connect(switch_, &QCheckBox::clicked, this,
          [this](bool on) { switch_->setChecked(viewModel_.setRunning(on)); });

  waveform_ = new WaveformView(this);
  column->addWidget(waveform_);

  auto* strip = new QHBoxLayout;
  strip->setSpacing(14);
  // refresh fills as many chips as both sides have, so a fifth link kind would stay unseen until
  // this count is raised.
  for (int i = 0; i < 4; ++i) {
    chips_.push_back(new LinkChip(this));
    strip->addWidget(chips_.back());
  }
  strip->addStretch(1);
  column->addLayout(strip);
  column->addWidget(divider(this));

  // The watch's buttons.
  auto* buttons = new QVBoxLayout;
  buttons->setSpacing(7);
  auto* dictation = new QHBoxLayout;
  dictation->setSpacing(8);
  dictationSymbol_ = panelSymbolLabel(this);
  profiles_ = new QComboBox(this);
  profiles_->setAccessibleName(MenuPanelViewModel::kProfilePickerTitle);
  profiles_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  dictationKey_ = new KeyCap(this);
  dictation->addWidget(dictationSymbol_);
  dictation->addWidget(profiles_);
  dictation->addStretch(1);
  dictation->addWidget(dictationKey_);
  buttons->addLayout(dictation);
  // activated comes only from the user's choice, so setting the index in refresh does not select
  // the profile again.
  connect(profiles_, &QComboBox::activated, this,
          [this](int index) { viewModel_.selectProfile(static_cast<size_t>(index)); });
  const auto rows = MenuPanelViewModel::remoteRows(viewModel_.state());
  for (size_t i = 0; i < rows.size(); ++i) {
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    RemoteRowWidgets widgets;
    widgets.symbol = panelSymbolLabel(this);
    row->addWidget(widgets.symbol);
    row->addWidget(new QLabel(qs(rows[i].title), this));
    row->addStretch(1);
    // Whether a row has a key cap, a caption or neither is settled by the state at construction. A
    // row built without a cap does not gain one later.
    if (rows[i].key) {
      widgets.key = new KeyCap(this);
      row->addWidget(widgets.key);
    } else if (rows[i].caption) {
      auto* caption = new QLabel(qs(*rows[i].caption), this);
      caption->setForegroundRole(QPalette::PlaceholderText);
      row->addWidget(caption);
    }
    remoteRows_.push_back(widgets);
    buttons->addLayout(row);
  }
  column->addLayout(buttons);

  // The notice.
  notice_row_ = new QWidget(this);
  auto* noticeRow = new QHBoxLayout(notice_row_);
  noticeRow->setContentsMargins(0, 0, 0, 0);
  noticeRow->setSpacing(6);
  auto* warning = new QLabel(notice_row_);
  warning->setPixmap(SymbolIcon::pixmap("exclamationmark.triangle.fill", 16, QColor()));
  warning->setAlignment(Qt::AlignTop);
  noticeText_ = new QLabel(notice_row_);
  noticeText_->setWordWrap(true);
  noticeButton_ = new QPushButton(notice_row_);
  noticeRow->addWidget(warning, 0, Qt::AlignTop);
  noticeRow->addWidget(noticeText_, 1);
  noticeRow->addWidget(noticeButton_, 0, Qt::AlignTop);
  column->addWidget(notice_row_);
  connect(noticeButton_, &QPushButton::clicked, this, [this] {
    // Acts on the notice stored by the last refresh, the one whose text the user is looking at.
    if (notice_ && notice_->perform) viewModel_.perform(*notice_->perform);
  });
  column->addWidget(divider(this));

  // Footer.
  auto* footer = new QVBoxLayout;
  footer->setSpacing(4);
  microphone_ = new QLabel(this);
  microphone_->setForegroundRole(QPalette::PlaceholderText);
  sourceRow_ = new QWidget(this);
  auto* sourceRow = new QHBoxLayout(sourceRow_);
  sourceRow->setContentsMargins(0, 0, 0, 0);
  auto* sourceLabel = new QLabel(MenuPanelViewModel::kSourceLabel, sourceRow_);
  sourceLabel->setForegroundRole(QPalette::PlaceholderText);
  sourceLabel->setToolTip(MenuPanelViewModel::kSourceHelp);
  sourcePicker_ = new QToolButton(sourceRow_);
  sourcePicker_->setPopupMode(QToolButton::InstantPopup);
  sourcePicker_->setAutoRaise(true);
  sourcePicker_->setMenu(new QMenu(sourcePicker_));
  sourceRow->addWidget(sourceLabel);
  sourceRow->addWidget(sourcePicker_);
  sourceRow->addStretch(1);
  footer->addWidget(microphone_);
  footer->addWidget(sourceRow_);
  auto* actions = new QHBoxLayout;
  auto* settings = new QPushButton(MenuPanelViewModel::kSettings, this);
  settings->setFlat(true);
  settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
  auto* quitButton = new QPushButton(MenuPanelViewModel::kQuit, this);
  quitButton->setFlat(true);
  quitButton->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  actions->addWidget(settings);
  actions->addStretch(1);
  actions->addWidget(quitButton);
  footer->addLayout(actions);
  column->addLayout(footer);
  // The same route as a notice button that opens the settings, so both end in the view model's
  // action.
  connect(settings, &QPushButton::clicked, this,
          [this] { viewModel_.perform(NoticeAction::openSettings); });
  connect(quitButton, &QPushButton::clicked, this, [this] {
    if (quit_) quit_();
  });

  // The observer is never unregistered, so it must not hold the panel itself. The panel owns the
  // only lasting reference to self_; once it is destroyed, lock() yields null and later
  // notifications do nothing. This matters when a panel is replaced while its view model lives on.
  std::weak_ptr<MenuPanel*> weak = self_;
  viewModel_.observe([weak] {
    if (auto self = weak.lock()) (*self)->scheduleRefresh();
  });
  refresh();
}

MenuPanel::~MenuPanel() = default;

int MenuPanel::waveformPaints() const { return waveform_->paints(); }

void MenuPanel::scheduleRefresh() {
  // A closed panel catches up when it is shown; an open one once per burst of changes.
  if (!isVisible() || refreshPosted_) return;
  refreshPosted_ = true;
  // Runs when control returns to the event loop: ten changes made in one go lead to one refresh.
  // With the panel as context, the call is dropped if the panel is destroyed first.
  QTimer::singleShot(0, this, [this] {
    // Cleared before refreshing, so that a change arriving during the refresh books another one.
    refreshPosted_ = false;
    refresh();
  });
}

// The notice text wraps, so the height depends on the width: it is asked for at kWidth, the width
// the panel really has. The plain hint serves when nothing in the layout wraps.
QSize MenuPanel::sizeHint() const {
  return {kWidth, layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(kWidth)
                                                : layout()->totalSizeHint().height()};
}

bool MenuPanel::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  // A row shown or hidden, or a picker grown with a longer name, asks the layout again; the
  // window itself would otherwise keep its old height and clip or leave a gap. Rows with layouts
  // of their own settle in requests of their own, so the height is taken after those.
  if (event->type() == QEvent::LayoutRequest && !fitPosted_) {
    // Several requests in one burst lead to one fit.
    fitPosted_ = true;
    QTimer::singleShot(0, this, [this] {
      fitPosted_ = false;
      fitToContents();
    });
  }
  return handled;
}

// Does nothing when the size already matches, which also ends the chain of layout request and
// resize.
void MenuPanel::fitToContents() {
  const QSize wanted = sizeHint();
  if (wanted == size()) return;
  const QRect before = geometry();
  resize(wanted);
  // A drop-down opened above an icon at the bottom of the screen keeps its bottom edge there.
  if (mode_ == Mode::popup && isVisible() && screen() &&
      before.center().y() > screen()->availableGeometry().center().y()) {
    // QRect::bottom() is top + height − 1, hence the + 1. A panel at y 700 and 300 high has its
    // bottom at 999; grown to 340 it moves to 1000 − 340 = 660, and its bottom is 999 again.
    move(before.left(), before.bottom() + 1 - height());
  }
}

// Changes made while the panel was hidden were skipped by scheduleRefresh, so it catches up here.
// Trust is checked first, for the refresh to show the result, and both come before the base
// handler.
void MenuPanel::showEvent(QShowEvent* event) {
  viewModel_.refreshTrust();
  refresh();
  QWidget::showEvent(event);
}

void MenuPanel::changeEvent(QEvent* event) {
  // The drop-down also closes when another window takes the focus.
  if (event->type() == QEvent::ActivationChange && mode_ == Mode::popup && !isActiveWindow() &&
      isVisible()) {
    hide();
  }
  QWidget::changeEvent(event);
}

void MenuPanel::refresh() {
  // One state for the whole pass, so that the rows cannot disagree with each other.
  const PanelState state = viewModel_.state();
  const QColor statusColor = PanelColors::status(MenuPanelViewModel::statusColor(state));
  dot_->setColor(statusColor);
  status_->setText(qs(MenuPanelViewModel::statusText(state)));
  // The switch is connected to clicked, which setChecked does not emit, so showing the state here
  // does not start or stop the receiver.
  switch_->setChecked(state.isRunning);
  switch_->setToolTip(qs(MenuPanelViewModel::switchTooltip(state)));
  waveform_->setLevels(state.levels, statusColor);

  const auto chips = MenuPanelViewModel::linkChips(state);
  for (size_t i = 0; i < chips.size() && i < chips_.size(); ++i) chips_[i]->setChip(chips[i]);

  const DictationRowView dictation = MenuPanelViewModel::dictationRow(state);
  setSymbol(dictationSymbol_, dictation.symbol, PanelColors::profile(dictation.tint));
  QStringList names;
  for (const auto& name : dictation.profileNames) names << qs(name);
  QStringList shown;
  for (int i = 0; i < profiles_->count(); ++i) shown << profiles_->itemText(i);
  // Refilled only when the names differ; otherwise each refresh, even one for new sound levels,
  // would empty the list while the user may have it open.
  if (names != shown) {
    profiles_->clear();
    profiles_->addItems(names);
  }
  // With no selected profile the index is −1, which leaves the picker blank. Set after the refill,
  // because clearing the list loses the old index.
  profiles_->setCurrentIndex(dictation.selected ? static_cast<int>(*dictation.selected) : -1);
  dictationKey_->setCap(dictation.key);

  const auto rows = MenuPanelViewModel::remoteRows(state);
  for (size_t i = 0; i < rows.size() && i < remoteRows_.size(); ++i) {
    const QColor color = rows[i].flash ? PanelColors::accent() : PanelColors::secondary();
    setSymbol(remoteRows_[i].symbol, rows[i].symbol, color);
    remoteRows_[i].flash = rows[i].flash;
    // The cap lights up together with the row's symbol, both from the same flash.
    if (remoteRows_[i].key && rows[i].key) remoteRows_[i].key->setCap({*rows[i].key, rows[i].flash});
  }

  // Kept in a member because the button's handler needs it after this call has returned.
  notice_ = MenuPanelViewModel::currentNotice(state);
  notice_row_->setVisible(notice_.has_value());
  if (notice_) {
    noticeText_->setText(qs(notice_->text));
    // The button needs both a title and something to perform; a notice lacking either shows its
    // text alone.
    noticeButton_->setVisible(notice_->action && notice_->perform);
    noticeButton_->setText(qs(notice_->action.value_or("")));
  }

  const MicrophoneLineView microphone = MenuPanelViewModel::microphoneLine(state);
  // Either the plain line or the row with the picker is visible, not both; only the visible one
  // gets new text.
  microphone_->setVisible(!microphone.showsSourcePicker);
  sourceRow_->setVisible(microphone.showsSourcePicker);
  if (microphone.showsSourcePicker) {
    sourcePicker_->setText(qs(microphone.text));
    const auto entries = MenuPanelViewModel::sourceMenu(state);
    // The menu is rebuilt only when its entries differ from those last used, so an unchanged menu
    // keeps its actions across refreshes.
    if (entries != sourceEntries_) {
      sourceEntries_ = entries;
      QMenu* menu = sourcePicker_->menu();
      menu->clear();
      for (size_t i = 0; i < entries.size(); ++i) {
        QAction* action = menu->addAction(qs(entries[i].name));
        action->setCheckable(true);
        action->setChecked(entries[i].checked);
        // The action carries its position in the list, which chooseSource takes; it stays right
        // because a changed list replaces all actions. Clearing the menu deletes the old ones and
        // their connections with them.
        connect(action, &QAction::triggered, this, [this, i] { viewModel_.chooseSource(i); });
      }
    }
  } else {
    microphone_->setText(qs(microphone.text));
  }
}

}  // namespace quorell
