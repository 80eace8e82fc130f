/*
 * Shows one link as a dot beside a small label; setChip restyles both from the view it is given,
 * along with the tooltip and accessible texts.
 */
#include "ui/widgets/link_chip.hpp"

#include <QHBoxLayout>
#include <QLabel>

#include "ui/widgets/panel_colors.hpp"
#include "ui/widgets/status_dot.hpp"

namespace quorell {

LinkChip::LinkChip(QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  dot_ = new StatusDot(5, this);
  label_ = new QLabel(this);
  QFont caption = label_->font();
  caption.setPointSizeF(caption.pointSizeF() * 0.85);
  label_->setFont(caption);
  row->addWidget(dot_);
  row->addWidget(label_);
}

void LinkChip::setChip(const LinkChipView& chip) {
  chip_ = chip;
  QColor dot = chip.active ? PanelColors::status(StatusColor::green) : PanelColors::secondary();
  // An unused link keeps its place in the strip, with a dot at 40% opacity.
  if (!chip.active) dot.setAlphaF(0.4);
  dot_->setColor(dot);
  label_->setText(QString::fromStdString(chip.label));
  // Starts from the label's current font, so that the reduced size set in the constructor stays
  // and only the weight changes.
  QFont font = label_->font();
  font.setWeight(chip.active ? QFont::DemiBold : QFont::Normal);
  label_->setFont(font);
  label_->setForegroundRole(chip.active ? QPalette::WindowText : QPalette::PlaceholderText);
  setToolTip(QString::fromStdString(chip.tooltip));
  setAccessibleName(QString::fromStdString(chip.label));
  setAccessibleDescription(QString::fromStdString(chip.accessibleValue));
}

}  // namespace quorell
