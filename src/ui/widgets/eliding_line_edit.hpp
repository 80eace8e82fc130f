// A line edit that, while the user is not typing in it, shows a name too long for it cut at the
// end ("Очень длинное наз…") rather than scrolled to its tail, and the whole name as a tooltip.
#pragma once

#include <QLineEdit>

namespace quorell {

class ElidingLineEdit final : public QLineEdit {
 public:
  explicit ElidingLineEdit(QWidget* parent);

  // The help shown under the name when the name does not fit, and alone when it does.
  void setHelp(const QString& help);
  // What the field shows now: the whole text while it has the focus, else as much as fits.
  QString shownText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  QRect textRect() const;
  void updateToolTip();

  QString help_;
};

}  // namespace quorell
