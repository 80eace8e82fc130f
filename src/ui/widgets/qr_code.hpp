// The QR code that takes a phone's camera to the product's web page, drawn with whole pixels
// per module so that it stays sharp at its small size.
#pragma once

#include <QImage>
#include <QLabel>
#include <optional>
#include <string>
#include <vector>

namespace quorell {

// The product's web page: where the companion app is found.
inline constexpr const char* kProductAddress = "https://quorell.app";

struct QrMatrix {
  int size = 0;            // modules per side
  std::vector<bool> dark;  // row by row
  bool at(int x, int y) const { return dark[static_cast<size_t>(y * size + x)]; }
};

class QrCode {
 public:
  static constexpr int kSide = 96;
  // Modules of white kept around the code at the least. The square sits on a light page, so
  // two suffice for a phone's camera; asking for the standard four would leave the 25-module
  // code at 2 px per module (50 px) instead of 3 (75 px) inside the 96 px square.
  static constexpr int kQuietZone = 2;

  // Error-correction level M; none when the text cannot be encoded.
  static std::optional<QrMatrix> encode(const std::string& text);
  // Black modules on white, the same whole number of pixels per module, centred in a square of
  // `side` pixels with at least the quiet zone around; none when it cannot fit.
  static std::optional<QImage> render(const QrMatrix& matrix, int side = kSide);
};

// The code as a 96 × 96 picture with its accessible name; null when no code can be made, so
// that the caller shows its text alone.
QLabel* makeQrCodeView(const std::string& text, QWidget* parent);

}  // namespace quorell
