// The colours the panel's values name, in the application's palette.
#pragma once

#include <QColor>

#include "ui/menu_panel_view_model.hpp"

namespace quorell {

class PanelColors {
 public:
  static QColor status(StatusColor color);
  static QColor accent();
  static QColor secondary();
  static QColor profile(const Rgb& rgb);
};

}  // namespace quorell
