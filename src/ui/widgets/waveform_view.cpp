/*
 * Keeps the last levels and tint, and on each paint has WaveformLayout turn them into bars for the
 * widget's current size, drawn as vertically centred capsules.
 */
#include "ui/widgets/waveform_view.hpp"

#include <QPainter>

#include "ui/waveform_layout.hpp"

namespace quorell {

WaveformView::WaveformView(QWidget* parent) : QWidget(parent) {
  setFixedHeight(kHeight);
  setAccessibleName(QString());
}

void WaveformView::setLevels(const std::vector<float>& levels, const QColor& tint) {
  if (levels == levels_ && tint == tint_) return;
  levels_ = levels;
  tint_ = tint;
  update();
}

void WaveformView::paintEvent(QPaintEvent*) {
  ++paints_;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  for (const auto& bar : WaveformLayout::bars(levels_, width(), height())) {
    QColor fill = tint_;
    // The bar's opacity replaces the tint's own alpha instead of multiplying it.
    fill.setAlphaF(bar.opacity);
    painter.setBrush(fill);
    const QRectF shape(bar.x, (height() - bar.height) / 2, bar.width, bar.height);
    // Half the shorter side rounds the ends fully.
    const double radius = std::min(bar.width, bar.height) / 2;
    painter.drawRoundedRect(shape, radius, radius);
  }
}

}  // namespace quorell
