// A small filled circle: the status light and the link chips' dots.
#pragma once

#include <QColor>
#include <QWidget>

namespace quorell {

class StatusDot final : public QWidget {
 public:
  StatusDot(int diameter, QWidget* parent);
  void setColor(const QColor& color);
  QColor color() const { return color_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor color_;
};

}  // namespace quorell
