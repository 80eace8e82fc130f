// A key as printed on a keyboard cap: the text in a rounded outline, in the accent colour
// while lit.
#pragma once

#include <QWidget>

#include "ui/menu_panel_view_model.hpp"

namespace quorell {

class KeyCap final : public QWidget {
  // For findChild<KeyCap*>: without its own meta-object a KeyCap is found as any QWidget.
  Q_OBJECT

 public:
  explicit KeyCap(QWidget* parent);
  void setCap(const KeyCapView& cap);
  const KeyCapView& cap() const { return cap_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  KeyCapView cap_;
};

}  // namespace quorell
