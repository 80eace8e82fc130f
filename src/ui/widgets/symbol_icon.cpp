/*
 * Turns a symbol name into a picture. pixmap prepares a transparent image and a painter scaled to
 * the drawing grid, then draw compares the name along one chain of branches and strokes or fills
 * the matching shape. trayIcon runs pixmap for several sizes and gathers the results in one icon.
 * The helpers share the painter's state, so a branch sets the pen or brush it relies on before it
 * draws. Nothing is kept between calls: the same name is painted anew each time.
 */
#include "ui/widgets/symbol_icon.hpp"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>

namespace quorell {
namespace {

// Every picture is drawn on a 24 × 24 grid and scaled.
void drawWatch(QPainter& p, const QColor& color) {
  QPen pen(color, 1.8);
  pen.setCapStyle(Qt::RoundCap);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(QRectF(7, 6.5, 10, 11), 3, 3);
  p.drawLine(QPointF(9.5, 6.5), QPointF(10.2, 3));
  p.drawLine(QPointF(14.5, 6.5), QPointF(13.8, 3));
  p.drawLine(QPointF(10.2, 3), QPointF(13.8, 3));
  p.drawLine(QPointF(9.5, 17.5), QPointF(10.2, 21));
  p.drawLine(QPointF(14.5, 17.5), QPointF(13.8, 21));
  p.drawLine(QPointF(10.2, 21), QPointF(13.8, 21));
}

// Arc angles are in sixteenths of a degree, counter-clockwise from three o'clock, hence the
// factors of 16. The inner left arc starts at 100° and spans 160°, ending at 260°, so it bulges
// left; its right twin runs from -80° to 80°.
void drawWaves(QPainter& p, const QColor& color) {
  QPen pen(color, 1.6);
  pen.setCapStyle(Qt::RoundCap);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  p.drawArc(QRectF(1.5, 8, 5, 8), 100 * 16, 160 * 16);
  p.drawArc(QRectF(-1.5, 5.5, 7, 13), 105 * 16, 150 * 16);
  p.drawArc(QRectF(17.5, 8, 5, 8), -80 * 16, 160 * 16);
  p.drawArc(QRectF(18.5, 5.5, 7, 13), -75 * 16, 150 * 16);
}

// The round-capped pen is built up front but reaches the painter only in the branches that install
// it; several others use a thinner pen or none.
void draw(QPainter& p, const std::string& name, const QColor& color) {
  QPen pen(color, 2.0);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  if (name == "applewatch") {
    drawWatch(p, color);
  } else if (name == "applewatch.radiowaves.left.and.right") {
    drawWatch(p, color);
    drawWaves(p, color);
  } else if (name == "applewatch.slash") {
    drawWatch(p, color);
    // A gap in the background's place keeps the stroke readable over the watch.
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    // Clear mode erases whatever the pen's colour is. A gap 4.5 wide under a stroke 2 wide leaves
    // 1.25 units free on each side. The mode must return to SourceOver before the second line, or
    // that line would erase too.
    p.setPen(QPen(Qt::transparent, 4.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(4, 3), QPointF(20, 21));
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.setPen(pen);
    p.drawLine(QPointF(4, 3), QPointF(20, 21));
  } else if (name == "mic.fill") {
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawRoundedRect(QRectF(9, 3, 6, 11), 3, 3);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // From 180° through 180° is the lower half of the ellipse, whose lowest point is y = 6 + 11 =
    // 17, where the stem begins.
    p.drawArc(QRectF(6, 6, 12, 11), 180 * 16, 180 * 16);
    p.drawLine(QPointF(12, 17), QPointF(12, 21));
  } else if (name == "waveform") {
    p.setPen(pen);
    const double heights[] = {4, 10, 16, 8, 12, 5};
    for (int i = 0; i < 6; ++i) {
      // Six bars stand from x = 4 to x = 20, each centred on y = 12; the tallest, 16, runs from 4
      // to 20.
      const double x = 4 + i * 3.2;
      p.drawLine(QPointF(x, 12 - heights[i] / 2), QPointF(x, 12 + heights[i] / 2));
    }
  } else if (name == "arrow.up") {
    p.setPen(pen);
    p.drawLine(QPointF(12, 20), QPointF(12, 5));
    p.drawLine(QPointF(6, 11), QPointF(12, 5));
    p.drawLine(QPointF(18, 11), QPointF(12, 5));
  } else if (name == "xmark") {
    p.setPen(pen);
    p.drawLine(QPointF(6, 6), QPointF(18, 18));
    p.drawLine(QPointF(18, 6), QPointF(6, 18));
  } else if (name == "digitalcrown.horizontal.arrow.clockwise") {
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(8, 7, 8, 10), 2, 2);
    p.drawArc(QRectF(3, 3, 18, 18), 30 * 16, 120 * 16);
    // The arrowhead sits on the arc's 30° end: 12 + 9·cos 30° ≈ 19.8 and 12 − 9·sin 30° = 7.5.
    p.drawLine(QPointF(19.8, 7.5), QPointF(20.5, 4));
    p.drawLine(QPointF(19.8, 7.5), QPointF(16.5, 7));
  } else if (name == "exclamationmark.triangle.fill") {
    QPainterPath triangle;
    triangle.moveTo(12, 3);
    triangle.lineTo(22, 20);
    triangle.lineTo(2, 20);
    triangle.closeSubpath();
    p.setPen(Qt::NoPen);
    // The warning keeps its own yellow and black; the colour argument has no effect on this
    // symbol.
    p.setBrush(QColor(255, 196, 0));
    p.drawPath(triangle);
    p.setPen(QPen(Qt::black, 2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(12, 9), QPointF(12, 14));
    p.drawPoint(QPointF(12, 17.3));
  } else if (name == "mic") {
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(9, 3, 6, 11), 3, 3);
    p.drawArc(QRectF(6, 7, 12, 11), 180 * 16, 180 * 16);
    p.drawLine(QPointF(12, 18), QPointF(12, 21));
  } else if (name == "keyboard") {
    p.setPen(QPen(color, 1.6));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(2.5, 6, 19, 12), 2, 2);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    for (int row = 0; row < 2; ++row) {
      // Columns start at x = 5, 8, 11, 14 and 17 and rows at y = 8.5 and 11.5, which leaves room
      // below for the long key at 14.5.
      for (int col = 0; col < 5; ++col) p.drawRect(QRectF(5 + col * 3, 8.5 + row * 3, 1.8, 1.8));
    }
    p.drawRect(QRectF(7.5, 14.5, 9, 1.6));
  } else if (name == "terminal") {
    p.setPen(QPen(color, 1.6));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(2.5, 4, 19, 16), 2.5, 2.5);
    p.setPen(pen);
    p.drawLine(QPointF(6.5, 9), QPointF(9.5, 12));
    p.drawLine(QPointF(9.5, 12), QPointF(6.5, 15));
    p.drawLine(QPointF(11.5, 15.5), QPointF(16.5, 15.5));
  } else if (name == "iphone") {
    p.setPen(QPen(color, 1.8));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(7, 2.5, 10, 19), 2.5, 2.5);
    p.drawLine(QPointF(10.5, 5), QPointF(13.5, 5));
  } else if (name == "circle.fill") {
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QRectF(3, 3, 18, 18));
  } else if (name == "largecircle.fill.circle") {
    p.setPen(QPen(color, 2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(3, 3, 18, 18));
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QRectF(7.5, 7.5, 9, 9));
  } else if (name == "xmark.circle.fill" || name == "minus.circle.fill") {
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QRectF(3, 3, 18, 18));
    // The mark is cut out of the disc, so it shows whatever lies beneath.
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.setPen(QPen(Qt::transparent, 2.2, Qt::SolidLine, Qt::RoundCap));
    if (name == "xmark.circle.fill") {
      p.drawLine(QPointF(8.8, 8.8), QPointF(15.2, 15.2));
      p.drawLine(QPointF(15.2, 8.8), QPointF(8.8, 15.2));
    } else {
      p.drawLine(QPointF(8, 12), QPointF(16, 12));
    }
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  }
}

}  // namespace

QPixmap SymbolIcon::pixmap(const std::string& name, int size, const QColor& color) {
  const qreal ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
  // The image is sized in device pixels while drawing stays in logical units: size 16 at ratio 1.5
  // gives 24 pixels, yet the painter is still scaled by 16 / 24.
  QPixmap image(QSize(size, size) * ratio);
  image.setDevicePixelRatio(ratio);
  // A new pixmap's contents are undefined, so it is filled before painting. The transparent fill
  // also gives it the alpha channel that the Clear strokes depend on.
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.scale(size / 24.0, size / 24.0);
  draw(painter, name, color);
  return image;
}

QIcon SymbolIcon::trayIcon(const std::string& name) {
  // The colour is read at the time of the call, so an icon already made keeps its old colour after
  // a palette change.
  const QColor color = QGuiApplication::palette().color(QPalette::WindowText);
  QIcon icon;
  for (int size : {16, 22, 24, 32, 48, 64}) icon.addPixmap(pixmap(name, size, color));
  return icon;
}

}  // namespace quorell
