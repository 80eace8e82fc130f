// One link kind in the panel's strip: a dot and a label, bold and green while in use.
#pragma once

#include <QWidget>

#include "ui/menu_panel_view_model.hpp"

class QLabel;

namespace quorell {

class StatusDot;

class LinkChip final : public QWidget {
 public:
  explicit LinkChip(QWidget* parent);
  void setChip(const LinkChipView& chip);
  const LinkChipView& chip() const { return chip_; }

 private:
  LinkChipView chip_;
  StatusDot* dot_;
  QLabel* label_;
};

}  // namespace quorell
