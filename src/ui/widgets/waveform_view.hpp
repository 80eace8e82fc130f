// The level meter: WaveformLayout's bars as capsules in the status colour.
#pragma once

#include <QColor>
#include <QWidget>
#include <vector>

namespace quorell {

class WaveformView final : public QWidget {
 public:
  static constexpr int kHeight = 30;

  explicit WaveformView(QWidget* parent);
  // Repaints only when the levels or the tint differ from what is drawn.
  void setLevels(const std::vector<float>& levels, const QColor& tint);
  int paints() const { return paints_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::vector<float> levels_;
  QColor tint_;
  int paints_ = 0;
};

}  // namespace quorell
