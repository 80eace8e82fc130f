/*
 * Draws one key cap and sizes itself to the text. setCap stores the new view and asks for a
 * repaint, and for a new layout only when the text differs, since lighting up leaves the width
 * alone.
 */
#include "ui/widgets/key_cap.hpp"

#include <QPainter>
#include <algorithm>

#include "ui/widgets/panel_colors.hpp"

namespace quorell {

KeyCap::KeyCap(QWidget* parent) : QWidget(parent) {
  QFont small = font();
  small.setPixelSize(11);
  small.setWeight(QFont::Medium);
  setFont(small);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void KeyCap::setCap(const KeyCapView& cap) {
  if (cap == cap_) return;
  const bool resized = cap.text != cap_.text;
  cap_ = cap;
  setAccessibleName(QString::fromStdString(cap_.text));
  if (resized) updateGeometry();
  update();
}

QSize KeyCap::sizeHint() const {
  const int text = fontMetrics().horizontalAdvance(QString::fromStdString(cap_.text));
  // Six pixels on either side of the text, but at least 22 wide: a 6 px letter gives 22, a 30 px
  // word 42.
  return {std::max(22, text + 12), 18};
}

void KeyCap::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor outline = cap_.lit ? PanelColors::accent() : PanelColors::secondary();
  if (!cap_.lit) outline.setAlphaF(0.35);
  painter.setPen(QPen(outline, 1));
  painter.setBrush(Qt::NoBrush);
  // Half a pixel inwards, so that the 1 px outline falls on whole pixels inside the widget.
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
  painter.setPen(cap_.lit ? PanelColors::accent() : PanelColors::secondary());
  painter.drawText(rect(), Qt::AlignCenter, QString::fromStdString(cap_.text));
}

}  // namespace quorell
