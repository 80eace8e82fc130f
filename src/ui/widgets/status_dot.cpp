/*
 * Paints one antialiased disc that fills a fixed square, and schedules a repaint only when
 * setColor brings a colour that differs from the stored one.
 */
#include "ui/widgets/status_dot.hpp"

#include <QPainter>

namespace quorell {

StatusDot::StatusDot(int diameter, QWidget* parent) : QWidget(parent) {
  setFixedSize(diameter, diameter);
}

void StatusDot::setColor(const QColor& color) {
  if (color == color_) return;
  color_ = color;
  update();
}

void StatusDot::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(color_);
  painter.drawEllipse(rect());
}

}  // namespace quorell
