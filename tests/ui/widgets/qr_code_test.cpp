// The product address's QR code: libqrencode's matrix and the crisp 96-pixel picture.
#include "ui/widgets/qr_code.hpp"

#include <gtest/gtest.h>

#include <QLabel>
#include <memory>

namespace quorell {
namespace {

// A finder pattern: a dark 7 × 7 ring, a light ring inside it and a dark 3 × 3 centre.
bool finderAt(const QrMatrix& m, int left, int top) {
  for (int y = 0; y < 7; ++y) {
    for (int x = 0; x < 7; ++x) {
      const int ring = std::min(std::min(x, y), std::min(6 - x, 6 - y));
      const bool dark = ring != 1;
      if (m.at(left + x, top + y) != dark) return false;
    }
  }
  return true;
}

TEST(QrCode, TheAddressEncodesAsAVersionTwoCodeWithItsFinderPatterns) {
  const auto m = QrCode::encode(kProductAddress);
  ASSERT_TRUE(m);
  // 19 bytes do not fit version 1 at level M (14 bytes): version 2 is 25 modules wide.
  EXPECT_EQ(m->size, 25);
  EXPECT_TRUE(finderAt(*m, 0, 0));
  EXPECT_TRUE(finderAt(*m, m->size - 7, 0));
  EXPECT_TRUE(finderAt(*m, 0, m->size - 7));
  EXPECT_FALSE(finderAt(*m, m->size - 7, m->size - 7));
  // A longer text needs a larger code; at level M 28 bytes need version 3 (level L would still fit
  // them in version 2).
  EXPECT_EQ(QrCode::encode("https://quorell.app/download")->size, 29);
}

TEST(QrCode, DrawnWithWholePixelsPerModuleInPureBlackAndWhite) {
  const auto m = QrCode::encode(kProductAddress);
  ASSERT_TRUE(m);
  const auto image = QrCode::render(*m);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->size(), QSize(96, 96));
  // 25 modules and at least 2 on each side fit 96 pixels three times: 3 pixels per module,
  // 10 pixels around.
  const int scale = 3;
  const int origin = (96 - 25 * scale) / 2;
  int dark = 0;
  for (int y = 0; y < 96; ++y) {
    for (int x = 0; x < 96; ++x) {
      const QRgb pixel = image->pixel(x, y) & 0xFFFFFF;
      ASSERT_TRUE(pixel == 0x000000 || pixel == 0xFFFFFF) << x << "," << y;
      const bool inside = x >= origin && y >= origin && x < origin + 25 * scale &&
                          y < origin + 25 * scale;
      const bool expected = inside && m->at((x - origin) / scale, (y - origin) / scale);
      ASSERT_EQ(pixel == 0, expected) << x << "," << y;
      dark += pixel == 0;
    }
  }
  EXPECT_GT(dark, 0);
  // Too small for the code and its quiet zone: nothing is drawn.
  EXPECT_FALSE(QrCode::render(*m, 28));
}

TEST(QrCode, TheViewCarriesItsAccessibleName) {
  std::unique_ptr<QLabel> view(makeQrCodeView(kProductAddress, nullptr));
  ASSERT_TRUE(view);
  EXPECT_EQ(view->size(), QSize(96, 96));
  EXPECT_EQ(view->accessibleName(), QString::fromUtf8("QR-код со ссылкой на Quorell"));
  EXPECT_EQ(view->pixmap().size(), QSize(96, 96));
  // More than the largest code holds: no code, the caller shows its text alone.
  EXPECT_EQ(makeQrCodeView(std::string(8000, 'x'), nullptr), nullptr);
}

}  // namespace
}  // namespace quorell
