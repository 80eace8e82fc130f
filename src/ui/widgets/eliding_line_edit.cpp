#include "ui/widgets/eliding_line_edit.hpp"

#include <QFocusEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

namespace quorell {

ElidingLineEdit::ElidingLineEdit(QWidget* parent) : QLineEdit(parent) {
  connect(this, &QLineEdit::textChanged, this, [this] {
    updateToolTip();
    update();
  });
}

void ElidingLineEdit::setHelp(const QString& help) {
  help_ = help;
  updateToolTip();
}

QRect ElidingLineEdit::textRect() const {
  QStyleOptionFrame option;
  initStyleOption(&option);
  const QMargins margins = textMargins();
  // The same inset QLineEdit draws its own text with.
  return style()->subElementRect(QStyle::SE_LineEditContents, &option, this)
      .marginsRemoved(margins)
      .adjusted(2, 0, -2, 0);
}

QString ElidingLineEdit::shownText() const {
  if (hasFocus() || echoMode() != QLineEdit::Normal) return text();
  return fontMetrics().elidedText(text(), Qt::ElideRight, textRect().width());
}

void ElidingLineEdit::paintEvent(QPaintEvent* event) {
  const QString shown = shownText();
  if (shown == text()) {
    QLineEdit::paintEvent(event);
    return;
  }
  // The frame and background as usual, then the shortened text in place of the scrolled one.
  QPainter painter(this);
  QStyleOptionFrame option;
  initStyleOption(&option);
  style()->drawPrimitive(QStyle::PE_PanelLineEdit, &option, &painter, this);
  painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled,
                                 QPalette::Text));
  painter.drawText(textRect(), Qt::AlignLeft | Qt::AlignVCenter, shown);
}

void ElidingLineEdit::resizeEvent(QResizeEvent* event) {
  QLineEdit::resizeEvent(event);
  updateToolTip();
}

void ElidingLineEdit::focusInEvent(QFocusEvent* event) {
  QLineEdit::focusInEvent(event);
  update();
}

void ElidingLineEdit::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  // Back at the start, so that the next look at the field begins with the name's beginning.
  setCursorPosition(0);
  update();
}

void ElidingLineEdit::updateToolTip() {
  const bool cut = fontMetrics().horizontalAdvance(text()) > textRect().width();
  setToolTip(cut ? (help_.isEmpty() ? text() : text() + "\n\n" + help_) : help_);
}

}  // namespace quorell
