/*
 * Paints named symbols as strokes and fills on a 24 × 24 grid, scaled to the requested size.
 * introSymbol fetches the shared SymbolIcon pixmap first, then lets draw try the name on a
 * transparent canvas of its own. Where draw knows the name its picture wins, even if the shared
 * set has one too; otherwise the shared pixmap is returned. The two mic pictures share drawMic.
 */
#include "ui/widgets/intro_symbols.hpp"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>

#include "ui/widgets/symbol_icon.hpp"

namespace quorell {
namespace {

// The arc takes sixteenths of a degree, counted counter-clockwise from three o'clock: a start and
// span of 180 × 16 give the lower half, whose lowest point (12, 17) is where the stem starts.
void drawMic(QPainter& p, const QPen& pen) {
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(QRectF(9, 3, 6, 11), 3, 3);
  p.drawArc(QRectF(6, 7, 12, 10), 180 * 16, 180 * 16);
  p.drawLine(QPointF(12, 17), QPointF(12, 21));
}

// Draws on a 24 × 24 grid; false for a name this file does not know.
bool draw(QPainter& p, const std::string& name, const QColor& color) {
  QPen pen(color, 1.8);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  if (name == "mic") {
    drawMic(p, pen);
  } else if (name == "mic.badge.plus") {
    drawMic(p, pen);
    p.setBrush(color);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(19, 6), 4.5, 4.5);
    // The plus is white whatever the symbol's colour, to stand out from the disc filled with that
    // colour.
    p.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(19, 3.8), QPointF(19, 8.2));
    p.drawLine(QPointF(16.8, 6), QPointF(21.2, 6));
  } else if (name == "keyboard") {
    p.drawRoundedRect(QRectF(2, 6, 20, 12), 2, 2);
    for (int row = 0; row < 2; ++row) {
      // A point is as large as the pen, so each key is a round dot 1.8 units wide.
      for (int key = 0; key < 5; ++key) p.drawPoint(QPointF(5.5 + key * 3.25, 9.5 + row * 2.8));
    }
    p.drawLine(QPointF(8, 15), QPointF(16, 15));
  } else if (name == "macwindow") {
    p.drawRoundedRect(QRectF(2.5, 4, 19, 16), 2.5, 2.5);
    p.drawLine(QPointF(2.5, 8.5), QPointF(21.5, 8.5));
  } else if (name == "terminal") {
    p.drawRoundedRect(QRectF(2.5, 4, 19, 16), 2.5, 2.5);
    p.drawPolyline(QPolygonF({QPointF(6.5, 9), QPointF(9.5, 12), QPointF(6.5, 15)}));
    p.drawLine(QPointF(11.5, 15), QPointF(16, 15));
  } else if (name == "laptopcomputer") {
    p.drawRoundedRect(QRectF(4, 5, 16, 11), 1.5, 1.5);
    p.drawLine(QPointF(1.5, 19), QPointF(22.5, 19));
  } else if (name == "arrow.right") {
    p.drawLine(QPointF(4, 12), QPointF(20, 12));
    p.drawPolyline(QPolygonF({QPointF(14, 6), QPointF(20, 12), QPointF(14, 18)}));
  } else if (name == "arrow.up.circle") {
    p.drawEllipse(QPointF(12, 12), 9.5, 9.5);
    p.drawLine(QPointF(12, 17), QPointF(12, 7.5));
    p.drawPolyline(QPolygonF({QPointF(8, 11), QPointF(12, 7), QPointF(16, 11)}));
  } else if (name == "checkmark.circle.fill") {
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QPointF(12, 12), 10, 10);
    p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(QPolygonF({QPointF(7.5, 12.5), QPointF(10.5, 15.5), QPointF(16.5, 8.5)}));
  } else if (name == "circle") {
    p.drawEllipse(QPointF(12, 12), 9, 9);
  } else if (name == "circle.fill") {
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QPointF(12, 12), 6, 6);
  } else if (name == "wifi") {
    // Both arcs are centred on (12, 15), with radii 10 and 6, and span 45° to 135°, the upper
    // quarter.
    p.drawArc(QRectF(2, 5, 20, 20), 45 * 16, 90 * 16);
    p.drawArc(QRectF(6, 9, 12, 12), 45 * 16, 90 * 16);
    p.setBrush(color);
    p.drawEllipse(QPointF(12, 17.5), 1.2, 1.2);
  } else if (name == "battery.75percent") {
    p.drawRoundedRect(QRectF(2, 8, 18, 9), 2, 2);
    p.drawLine(QPointF(22, 11), QPointF(22, 14));
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    // With a gap of 2 at each end the body has 14 units inside, and 10.5 of them are three
    // quarters.
    p.drawRect(QRectF(4, 10, 10.5, 5));
  } else {
    return false;
  }
  return true;
}

}  // namespace

QPixmap introSymbol(const std::string& name, int size, const QColor& color) {
  QPixmap shared = SymbolIcon::pixmap(name, size, color);
  const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
  // Sized in device pixels: size 24 at ratio 2 gives 48 × 48. Once the ratio is set the painter
  // works in logical units, so the scale below must not include it again.
  QPixmap pixmap(QSize(size, size) * ratio);
  pixmap.setDevicePixelRatio(ratio);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.scale(size / 24.0, size / 24.0);
  if (!draw(painter, name, color)) {
    painter.end();
    return shared;
  }
  return pixmap;
}

}  // namespace quorell
