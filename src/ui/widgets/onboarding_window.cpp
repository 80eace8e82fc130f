/*
 * Draws the onboarding wizard from a view model that holds its state. The constructor builds the
 * sidebar, page area and buttons once, registers refresh() as an observer and then calls it for
 * the first drawing. Clicks go to the view model, and refresh() reads it back to redraw the rows,
 * the page and the buttons. The page is rebuilt only when the step or the finished flag changes;
 * otherwise it is just refreshed.
 */
#include "ui/widgets/onboarding_window.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QHideEvent>
#include <QPointer>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

#include "ui/widgets/intro_symbols.hpp"
#include "ui/widgets/onboarding_page_parts.hpp"
#include "ui/widgets/panel_colors.hpp"

namespace quorell {
namespace {

QPixmap marker(StepMarker marker) {
  switch (marker) {
    case StepMarker::done:
      return introSymbol("checkmark.circle.fill", 16, PanelColors::status(StatusColor::green));
    case StepMarker::current: return introSymbol("circle.fill", 16, accentColor());
    case StepMarker::pending: return introSymbol("circle", 16, secondaryColor());
  }
  return {};
}

}  // namespace

OnboardingWindow::OnboardingWindow(OnboardingViewModel& viewModel, Workspace& workspace,
                                   QWidget* parent)
    : QDialog(parent), viewModel_(viewModel), workspace_(workspace) {
  setObjectName("onboardingWindow");
  setWindowTitle(OnboardingRules::kWindowTitle);
  setFixedSize(kWidth, kHeight);
  setModal(false);

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(makeSidebar());
  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::VLine);
  divider->setFrameShadow(QFrame::Sunken);
  layout->addWidget(divider);

  auto* right = new QVBoxLayout;
  right->setContentsMargins(0, 0, 0, 0);
  right->setSpacing(0);
  scroll_ = new QScrollArea(this);
  scroll_->setObjectName("pageArea");
  // The page takes the viewport's width, so it scrolls only downwards; with the horizontal bar
  // off, content too wide to shrink would be cut.
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  right->addWidget(scroll_, 1);

  auto* bar = new QHBoxLayout;
  bar->setContentsMargins(16, 10, 16, 14);
  back_ = new QPushButton(OnboardingRules::kBack, this);
  back_->setObjectName("backButton");
  back_->setAccessibleName(OnboardingRules::kBack);
  // An auto-default button in a dialog takes over Return while focused. Turning that off here, on
  // the secondary button and on the sidebar rows leaves Return to the primary button.
  back_->setAutoDefault(false);
  QObject::connect(back_, &QPushButton::clicked, [this] { viewModel_.advance(-1); });
  bar->addWidget(back_);
  bar->addStretch(1);
  secondary_ = new QPushButton(this);
  secondary_->setObjectName("secondaryButton");
  secondary_->setAutoDefault(false);
  QObject::connect(secondary_, &QPushButton::clicked, [this] { perform(false); });
  bar->addWidget(secondary_);
  primary_ = new QPushButton(this);
  primary_->setObjectName("primaryButton");
  primary_->setDefault(true);
  QObject::connect(primary_, &QPushButton::clicked, [this] { perform(true); });
  bar->addWidget(primary_);
  right->addLayout(bar);
  layout->addLayout(right, 1);

  // The view model outlives the window, so its callback must not hold a bare pointer: QPointer
  // turns null once the window is destroyed. Registration comes after all widgets exist because
  // refresh() uses them unchecked.
  QPointer<OnboardingWindow> alive(this);
  viewModel_.observe([alive] {
    if (alive) alive->refresh();
  });
  refresh();
}

QWidget* OnboardingWindow::makeSidebar() {
  auto* sidebar = new QWidget(this);
  sidebar->setObjectName("sidebar");
  sidebar->setFixedWidth(kSidebarWidth);
  auto* layout = new QVBoxLayout(sidebar);
  layout->setContentsMargins(16, 20, 12, 16);
  layout->setSpacing(4);
  auto* title = new QLabel(OnboardingRules::kSidebarTitle, sidebar);
  QFont big = title->font();
  big.setPointSizeF(big.pointSizeF() * 1.4);
  big.setBold(true);
  title->setFont(big);
  layout->addWidget(title);
  layout->addWidget(new QLabel(OnboardingRules::kSidebarSubtitle, sidebar));
  duration_ = new QLabel(OnboardingRules::kSidebarDuration, sidebar);
  QPalette muted = duration_->palette();
  muted.setColor(QPalette::WindowText, secondaryColor());
  duration_->setPalette(muted);
  layout->addWidget(duration_);
  layout->addSpacing(14);
  // Runs one past the last step: the row at index kIntroStepCount is the finish page's and gets no
  // click handler. The other indexes are cast straight to IntroStep, so row order must follow the
  // enumerators' values.
  for (int i = 0; i <= kIntroStepCount; ++i) {
    auto* row = new QPushButton(sidebar);
    row->setObjectName(QString("stepRow%1").arg(i));
    row->setFlat(true);
    row->setAutoDefault(false);
    row->setIconSize(QSize(16, 16));
    row->setStyleSheet("QPushButton { text-align: left; padding: 5px 6px; }");
    if (i < kIntroStepCount) {
      QObject::connect(row, &QPushButton::clicked,
                       [this, i] { viewModel_.open(static_cast<IntroStep>(i)); });
    }
    layout->addWidget(row);
    rows_.push_back(row);
  }
  layout->addStretch(1);
  return sidebar;
}

void OnboardingWindow::refresh() {
  const bool finished = viewModel_.finished();
  duration_->setVisible(!finished);
  const auto rows = viewModel_.sidebar();
  // Rows are redrawn only when the list differs from the one last shown. shownRows_ starts empty
  // and is replaced only after the loop, so the comparison gives the same answer for each row; the
  // size checks ignore entries without a partner.
  for (size_t i = 0; i < rows.size() && i < rows_.size() && rows != shownRows_; ++i) {
    QPushButton* row = rows_[i];
    row->setText(qs(rows[i].label));
    row->setIcon(QIcon(marker(rows[i].marker)));
    row->setAccessibleName(qs(rows[i].spokenLabel));
    row->setEnabled(rows[i].enabled);
    QFont font = row->font();
    font.setBold(rows[i].marker == StepMarker::current);
    row->setFont(font);
  }
  shownRows_ = rows;
  showPage();

  back_->setVisible(viewModel_.showsBack());
  const IntroButton primary = viewModel_.primaryButton();
  primary_->setText(qs(primary.title));
  primary_->setAccessibleName(qs(primary.title));
  primary_->setEnabled(primary.enabled);
  const auto secondary = viewModel_.secondaryButton();
  secondary_->setVisible(secondary.has_value());
  if (secondary) {
    secondary_->setText(qs(secondary->title));
    secondary_->setAccessibleName(qs(secondary->title));
    secondary_->setEnabled(secondary->enabled);
  }
}

void OnboardingWindow::showPage() {
  const IntroStep step = viewModel_.step();
  const bool finished = viewModel_.finished();
  // Same page as before: keep its widgets, and with them the scroll position, and pass only the
  // new facts. Both values are compared because the finish page is told apart by the flag, not by
  // the step.
  if (page_ && step == pageStep_ && finished == pageFinished_) {
    page_->refresh(viewModel_.facts());
    return;
  }
  // A page's constructor that reports a change must not build yet another page.
  if (building_) return;
  building_ = true;
  pageStep_ = step;
  pageFinished_ = finished;
  auto* holder = new QWidget;
  auto* margins = new QVBoxLayout(holder);
  margins->setContentsMargins(28, 24, 28, 12);
  // page_ moves to the new page before the old holder is deleted below, so it is not left pointing
  // at a destroyed widget. On the first build takeWidget() gives null, which delete accepts.
  page_ = makeIntroPage(step, finished, viewModel_, workspace_, holder);
  page_->setObjectName(finished ? "page_finish" : QString("page_%1").arg(static_cast<int>(step)));
  margins->addWidget(page_);
  // The old page goes with its holder.
  delete scroll_->takeWidget();
  scroll_->setWidget(holder);
  building_ = false;
}

void OnboardingWindow::perform(bool primary) {
  if (primary) {
    // Read again at the click, so the action is the view model's current one and not the one last
    // drawn.
    const IntroButton button = viewModel_.primaryButton();
    if (button.enabled) viewModel_.perform(button.action);
    return;
  }
  if (const auto button = viewModel_.secondaryButton()) viewModel_.perform(button->action);
}

void OnboardingWindow::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Spontaneous events come from the window system, for example on minimising or restoring; only
  // the program's own show and hide count as appearing and disappearing.
  if (!event->spontaneous()) viewModel_.appear();
}

void OnboardingWindow::hideEvent(QHideEvent* event) {
  QDialog::hideEvent(event);
  if (!event->spontaneous()) viewModel_.disappear();
}

}  // namespace quorell
