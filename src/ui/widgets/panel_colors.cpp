/*
 * Turns the panel's colour names into QColor values. Accent and secondary are read from the
 * application palette at each call, so they follow its changes; orange and green are fixed.
 */
#include "ui/widgets/panel_colors.hpp"

#include <QGuiApplication>
#include <QPalette>

namespace quorell {

QColor PanelColors::status(StatusColor color) {
  switch (color) {
    case StatusColor::secondary: return secondary();
    case StatusColor::orange: return QColor(255, 149, 0);
    case StatusColor::green: return QColor(52, 199, 89);
  }
  // A value outside the enumerators is shown as secondary.
  return secondary();
}

QColor PanelColors::accent() { return QGuiApplication::palette().color(QPalette::Highlight); }

QColor PanelColors::secondary() {
  return QGuiApplication::palette().color(QPalette::PlaceholderText);
}

QColor PanelColors::profile(const Rgb& rgb) { return QColor::fromRgbF(rgb.red, rgb.green, rgb.blue); }

}  // namespace quorell
