#include "ui/widgets/window_front.hpp"

#include <QWidget>

namespace quorell {

void bringToFront(QWidget& window) {
  if (window.windowState() & Qt::WindowMinimized) {
    window.setWindowState((window.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  }
  window.show();
  window.raise();
  window.activateWindow();
}

}  // namespace quorell
