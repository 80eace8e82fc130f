/*
 * Makes a QR code in stages: encode() turns text into a grid of modules, render() paints the grid,
 * and makeQrCodeView() puts the picture in a label, returning null if either stage fails.
 */
#include "ui/widgets/qr_code.hpp"

#include <qrencode.h>

#include <QPainter>
#include <QPixmap>
#include <memory>

#include "ui/onboarding_rules.hpp"

namespace quorell {

std::optional<QrMatrix> QrCode::encode(const std::string& text) {
  // Version 0 lets the library choose the code's size; the unique_ptr frees the result on each
  // return.
  std::unique_ptr<QRcode, void (*)(QRcode*)> code(
      QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), QRcode_free);
  if (!code || code->width <= 0) return std::nullopt;
  QrMatrix matrix;
  matrix.size = code->width;
  matrix.dark.resize(static_cast<size_t>(code->width) * static_cast<size_t>(code->width));
  // Only the lowest bit of a module's byte says whether it is dark.
  for (size_t i = 0; i < matrix.dark.size(); ++i) matrix.dark[i] = (code->data[i] & 1) != 0;
  return matrix;
}

std::optional<QImage> QrCode::render(const QrMatrix& matrix, int side) {
  // Integer division keeps modules whole: 25 modules in 96 pixels give 96 / 29 = 3, a 75-pixel
  // code, and an origin of (96 - 75) / 2 = 10.
  const int scale = side / (matrix.size + 2 * kQuietZone);
  if (matrix.size <= 0 || scale < 1) return std::nullopt;
  QImage image(side, side, QImage::Format_RGB32);
  image.fill(Qt::white);
  const int origin = (side - matrix.size * scale) / 2;
  QPainter painter(&image);
  for (int y = 0; y < matrix.size; ++y) {
    for (int x = 0; x < matrix.size; ++x) {
      if (matrix.at(x, y)) {
        painter.fillRect(origin + x * scale, origin + y * scale, scale, scale, Qt::black);
      }
    }
  }
  return image;
}

QLabel* makeQrCodeView(const std::string& text, QWidget* parent) {
  const auto matrix = QrCode::encode(text);
  if (!matrix) return nullptr;
  const auto image = QrCode::render(*matrix);
  if (!image) return nullptr;
  auto* view = new QLabel(parent);
  view->setObjectName("qrCode");
  view->setFixedSize(QrCode::kSide, QrCode::kSide);
  // One image pixel per screen pixel, whatever the scale factor, keeps the modules sharp.
  QPixmap pixmap = QPixmap::fromImage(*image);
  view->setPixmap(pixmap);
  view->setAccessibleName(OnboardingRules::kQrAccessibleName);
  view->setToolTip(QString::fromUtf8(text));
  return view;
}

}  // namespace quorell
