#include "ui/widgets/pairing_window.hpp"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QPushButton>
#include <QScreen>
#include <QStyleHints>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include "platform/qt/x11_window_hints.hpp"
#include "ui/widgets/panel_colors.hpp"
#include "ui/widgets/symbol_icon.hpp"

namespace quorell {

QColor PairingWindow::backgroundColor(const QPalette& palette) {
  // A shade off the windows' own grey, so the prompt does not read as part of the window it
  // floats over.
  const QColor window = palette.color(QPalette::Window);
  return window.lightness() > 128 ? window.lighter(106) : window.lighter(135);
}

QColor PairingWindow::borderColor() { return PanelColors::accent(); }

// Return accepts and Escape refuses; a click anywhere gives it the keyboard for that, and
// dragging the background moves it.
class PairingWindow::Panel final : public QWidget {
 public:
  explicit Panel(PairingWindow& owner) : owner_(owner) {
    // Above other windows, out of the taskbar, no frame; it is not given the focus when it
    // appears (the user's application keeps it), but takes it when clicked so the keys work.
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_X11NetWmWindowTypeDialog);
    setWindowTitle("Quorell");
    // 360 wide and at least 220 high; taller only when the fonts need it.
    setFixedWidth(kWidth);
    setMinimumHeight(kHeight);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(14);
    symbol = new QLabel(this);
    symbol->setPixmap(SymbolIcon::pixmap("applewatch.radiowaves.left.and.right", 28, palette().color(QPalette::PlaceholderText)));
    symbol->setAlignment(Qt::AlignCenter);
    symbol->setAccessibleName(QString());
    title = new QLabel(this);
    title->setObjectName("promptTitle");
    // The device chose its name: it is shown as the characters it is, never as markup, and a
    // long one is wrapped to two lines of the panel's width (see render) rather than widening
    // the panel or squeezing the code.
    title->setTextFormat(Qt::PlainText);
    title->setAlignment(Qt::AlignCenter);
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    code = new QLabel(this);
    code->setAlignment(Qt::AlignCenter);
    code->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont big = code->font();
    big.setPixelSize(34);
    big.setWeight(QFont::Medium);
    big.setLetterSpacing(QFont::AbsoluteSpacing, 4);
    big.setStyleHint(QFont::Monospace);
    code->setFont(big);
    hint = new QLabel(this);
    hint->setAlignment(Qt::AlignCenter);
    hint->setWordWrap(true);
    hint->setForegroundRole(QPalette::PlaceholderText);
    refuse = new QPushButton(PairingPromptModel::kRefuse, this);
    accept = new QPushButton(PairingPromptModel::kAccept, this);
    accept->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(refuse);
    buttons->addStretch(1);
    buttons->addWidget(accept);
    column->addWidget(symbol);
    column->addWidget(title);
    column->addWidget(code);
    column->addWidget(hint);
    column->addLayout(buttons);
    // Children take their own presses (the code is selectable, the buttons click), so every
    // press in the window is seen here first.
    installEventFilter(this);
    for (auto* child : findChildren<QWidget*>()) child->installEventFilter(this);
    QObject::connect(refuse, &QPushButton::clicked, this, [this] { owner_.model_.refuse(); owner_.render(); });
    QObject::connect(accept, &QPushButton::clicked, this, [this] { owner_.model_.accept(); owner_.render(); });
  }

  QLabel* symbol;
  QLabel* title;
  QLabel* code;
  QLabel* hint;
  QPushButton* refuse;
  QPushButton* accept;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
      if (accept->isEnabled()) accept->click();
      return;
    }
    if (event->key() == Qt::Key_Escape) {
      refuse->click();
      return;
    }
    QWidget::keyPressEvent(event);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The prompt never takes the focus by itself, but a click says the user turned to it: the
    // keys it answers to must come here, not to the window the user left.
    if (event->type() == QEvent::MouseButtonPress && !isActiveWindow()) activateWindow();
    return QWidget::eventFilter(watched, event);
  }
  // The move is handed to the window manager only once the pointer really drags: asked for on
  // a plain click, the window manager would start it after the button is already up and keep
  // it (and the keyboard) until the next key, which then ends the move instead of answering.
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton) dragFrom_ = event->globalPosition().toPoint();
    QWidget::mousePressEvent(event);
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (dragFrom_ && (event->buttons() & Qt::LeftButton) &&
        (event->globalPosition().toPoint() - *dragFrom_).manhattanLength() >=
            QGuiApplication::styleHints()->startDragDistance()) {
      dragFrom_.reset();
      if (windowHandle()) windowHandle()->startSystemMove();
    }
    QWidget::mouseMoveEvent(event);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    dragFrom_.reset();
    QWidget::mouseReleaseEvent(event);
  }
  // Its own shade and a one-pixel accent border: frameless, it would otherwise melt into a
  // window of the same grey behind it (there is no shadow without a compositor).
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), PairingWindow::backgroundColor(palette()));
    painter.setPen(QPen(PairingWindow::borderColor(), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
  }

 private:
  PairingWindow& owner_;
  std::optional<QPoint> dragFrom_;
};

PairingWindow::PairingWindow(std::function<void(uint64_t, bool)> decide,
                             std::function<void()> beep, PromptNotifier* notifier)
    : model_(std::move(decide)), beep_(std::move(beep)), notifier_(notifier) {}

PairingWindow::~PairingWindow() {
  withdrawNotice();
}

QWidget* PairingWindow::panel() const { return panel_.get(); }

void PairingWindow::show(const std::optional<PairingHost::Prompt>& prompt) {
  if (!model_.show(prompt)) {
    hide();
    return;
  }
  const bool created = !panel_;
  if (created) {
    panel_ = std::make_unique<Panel>(*this);
    X11WindowHints::showOnAllWorkspaces(*panel_);
  }
  render();
  panel_->adjustSize();
  // Centred when it first appears; a replaced prompt stays where the user left it.
  QScreen* screen = QGuiApplication::primaryScreen();
  if (created && screen) {
    const QRect area = screen->availableGeometry();
    panel_->move(area.center() - QPoint(panel_->width() / 2, panel_->height() / 2));
  }
  panel_->show();
  panel_->raise();
  if (notifier_) {
    // The window may be covered (nothing keeps it above others on some Wayland desktops):
    // the notice is a second place to answer, through the same path as the buttons.
    noticeShown_ = true;
    notifier_->show(model_.notice(),
                    [this, notice = ++notice_, alive = std::weak_ptr<bool>(alive_)](bool accept) {
                      if (alive.lock()) noticeAnswered(notice, accept);
                    });
  }
  if (beep_) beep_();
}

void PairingWindow::noticeAnswered(uint64_t notice, bool accept) {
  if (notice != notice_ || !noticeShown_) return;
  // The notifier has taken its notice down with the answer.
  noticeShown_ = false;
  if (accept) {
    model_.accept();
  } else {
    model_.refuse();
  }
  render();
}

void PairingWindow::withdrawNotice() {
  if (!notifier_ || !noticeShown_) return;
  noticeShown_ = false;
  notifier_->withdraw();
}

void PairingWindow::render() {
  if (model_.state() == PairingPromptModel::State::hidden) {
    hide();
    return;
  }
  // Answered in the window: the notice asks no more.
  if (model_.state() != PairingPromptModel::State::asking) withdrawNotice();
  if (!panel_) return;
  const PairingPromptView view = model_.view();
  const QString title = QString::fromStdString(view.title);
  const int room = kWidth - panel_->layout()->contentsMargins().left() -
                   panel_->layout()->contentsMargins().right();
  const QFontMetrics metrics = panel_->title->fontMetrics();
  QStringList lines;
  for (const auto& line :
       PairingPromptModel::titleLines(view.title, room, [&](const std::string& text) {
         return metrics.horizontalAdvance(QString::fromStdString(text));
       })) {
    lines << QString::fromStdString(line);
  }
  panel_->title->setText(lines.join('\n'));
  panel_->title->setAccessibleName(title);
  panel_->setWindowTitle(title);
  panel_->code->setText(QString::fromStdString(view.code));
  panel_->code->setAccessibleName(QString::fromStdString(view.codeAccessibleName));
  panel_->hint->setText(QString::fromStdString(view.hint));
  panel_->accept->setEnabled(view.acceptEnabled);
}

void PairingWindow::hide() {
  withdrawNotice();
  if (!panel_) return;
  // Deleted later: this may run inside one of the panel's own button handlers.
  panel_.release()->deleteLater();
}

}  // namespace quorell
