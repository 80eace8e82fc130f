// The small pictures of the windows and the tray, drawn in code so they need no image plugin
// and follow the palette's colours. Names follow the symbols the panel and the prompt use.
#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <string>

namespace quorell {

class SymbolIcon {
 public:
  // Known names: "applewatch", "applewatch.radiowaves.left.and.right", "applewatch.slash",
  // "mic.fill", "waveform", "arrow.up", "xmark", "digitalcrown.horizontal.arrow.clockwise",
  // "exclamationmark.triangle.fill", "mic", "keyboard", "terminal", "iphone", "circle.fill",
  // "largecircle.fill.circle", "xmark.circle.fill", "minus.circle.fill". An unknown name draws
  // nothing.
  static QPixmap pixmap(const std::string& name, int size, const QColor& color);
  // The tray icon: the watch symbols in the panel's text colour at the usual tray sizes.
  static QIcon trayIcon(const std::string& name);
};

}  // namespace quorell
