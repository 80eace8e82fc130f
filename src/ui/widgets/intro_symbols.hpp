// The wizard's pictures: the shared symbols plus the few only the wizard shows (the step
// markers, the keyboard, the window, the terminal, the laptop, the tray's little icons).
#pragma once

#include <QColor>
#include <QPixmap>
#include <string>

namespace quorell {

// Known names: those of SymbolIcon, "mic", "mic.badge.plus", "keyboard", "macwindow",
// "terminal", "laptopcomputer", "arrow.right", "arrow.up.circle", "checkmark.circle.fill",
// "circle", "circle.fill", "wifi", "battery.75percent". An unknown name draws nothing.
QPixmap introSymbol(const std::string& name, int size, const QColor& color);

}  // namespace quorell
