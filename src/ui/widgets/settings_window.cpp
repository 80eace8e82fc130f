/*
 * Hosts the four settings panes in a tab widget and decides when they are redrawn. The view
 * model's observer callback leads to scheduleRefresh(), which merges changes into one posted
 * refresh() while the window is visible; showEvent() covers what was skipped while it was hidden.
 * Tab changes end any shortcut recording, store the pane in the view model and resize the window.
 * Tab positions, SettingsViewModel::kPanes and the SettingsPane values must share one order, as
 * they index each other.
 */
#include "ui/widgets/settings_window.hpp"

#include <QGuiApplication>
#include <QPalette>
#include <QScrollArea>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/widgets/settings_panes.hpp"
#include "ui/widgets/symbol_icon.hpp"

namespace quorell {
namespace {

// A pane with more rows than its tab's height scrolls inside it.
QScrollArea* page(QWidget* pane, QWidget* parent) {
  auto* scroll = new QScrollArea(parent);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The scroll area takes ownership of the pane, which is why the constructor creates panes
  // without a parent.
  scroll->setWidget(pane);
  return scroll;
}

}  // namespace

SettingsWindow::SettingsWindow(SettingsViewModel& viewModel, Workspace& workspace,
                               QWidget* parent)
    : QWidget(parent, Qt::Window), viewModel_(viewModel), self_(std::make_shared<SettingsWindow*>(this)) {
  setWindowTitle(kTitle);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  tabs_ = new QTabWidget(this);
  tabs_->setFixedWidth(SettingsViewModel::kWidth);
  tabs_->setDocumentMode(true);
  layout->addWidget(tabs_);

  microphone_ = new MicrophonePane(viewModel_, nullptr);
  buttons_ = new ButtonsPane(viewModel_, workspace, nullptr);
  devices_ = new DevicesPane(viewModel_, nullptr);
  claude_ = new ClaudePane(viewModel_, nullptr);
  // Must follow the order of kPanes and be at least as long, because the loop indexes it up to
  // kPanes.size().
  QWidget* panes[] = {microphone_, buttons_, devices_, claude_};
  const QColor ink = QGuiApplication::palette().color(QPalette::WindowText);
  for (size_t i = 0; i < SettingsViewModel::kPanes.size(); ++i) {
    const auto& info = SettingsViewModel::kPanes[i];
    tabs_->addTab(page(panes[i], tabs_),
                  QIcon(SymbolIcon::pixmap(info.symbol, 16, ink)), info.title);
  }
  // The stored tab is restored before currentChanged is connected, so the handler does not run for
  // it and the size is fitted by hand.
  tabs_->setCurrentIndex(static_cast<int>(viewModel_.pane()));
  fitCurrentPane();
  connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) {
    // A recording belongs to the buttons tab: leaving it ends the recording.
    buttons_->stopRecording();
    if (index >= 0) viewModel_.setPane(SettingsViewModel::kPanes[static_cast<size_t>(index)].pane);
    fitCurrentPane();
  });

  std::weak_ptr<SettingsWindow*> weak = self_;
  viewModel_.observe([weak] {
    if (auto self = weak.lock()) (*self)->scheduleRefresh();
  });
  // Called directly, because scheduleRefresh() does nothing while the window is not yet visible.
  refresh();
}

SettingsWindow::~SettingsWindow() = default;

void SettingsWindow::fitCurrentPane() {
  // The window takes the height of the tab shown; the others do not count.
  const int current = tabs_->currentIndex();
  for (int i = 0; i < tabs_->count(); ++i) {
    QWidget* page = tabs_->widget(i);
    if (i == current) {
      page->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
      page->setFixedHeight(SettingsViewModel::kPanes[static_cast<size_t>(i)].height);
    } else {
      // Ignored policies and reset limits undo an earlier setFixedHeight, so a tab shown before no
      // longer affects the size.
      page->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
      page->setMinimumHeight(0);
      page->setMaximumHeight(QWIDGETSIZE_MAX);
    }
  }
  // A current index of -1 falls back to the first pane's height. With a 30-pixel tab bar and a
  // 400-pixel pane, the window becomes 430 high.
  const int height = SettingsViewModel::kPanes[static_cast<size_t>(std::max(0, current))].height;
  setFixedSize(SettingsViewModel::kWidth, tabs_->tabBar()->sizeHint().height() + height);
}

void SettingsWindow::refresh() {
  // One snapshot serves every pane, so they all draw the same state.
  const SettingsState state = viewModel_.state();
  microphone_->refresh(state);
  buttons_->refresh(state);
  devices_->refresh(state);
  claude_->refresh(state);
}

SettingsPane SettingsWindow::currentPane() const {
  return SettingsViewModel::kPanes[static_cast<size_t>(std::max(0, tabs_->currentIndex()))].pane;
}

// Switching to another tab runs the currentChanged handler too, so the choice is stored and a
// recording ends.
void SettingsWindow::showPane(SettingsPane pane) { tabs_->setCurrentIndex(static_cast<int>(pane)); }

void SettingsWindow::scheduleRefresh() {
  // A closed window catches up when it is shown; an open one once per burst of changes.
  if (!isVisible() || refreshPosted_) return;
  refreshPosted_ = true;
  QTimer::singleShot(0, this, [this] {
    // Cleared before refreshing, so a change arriving during the refresh can post another one.
    refreshPosted_ = false;
    refresh();
  });
}

void SettingsWindow::showEvent(QShowEvent* event) {
  // Trust is checked before the refresh, so the panes are drawn with its result.
  viewModel_.refreshTrust();
  refresh();
  QWidget::showEvent(event);
}

void SettingsWindow::hideEvent(QHideEvent* event) {
  // A recorder filters key presses for the whole application, so a recording must not continue
  // behind a hidden window.
  buttons_->stopRecording();
  QWidget::hideEvent(event);
}

}  // namespace quorell
