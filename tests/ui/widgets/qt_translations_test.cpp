// Qt's standard buttons speak Russian once the catalogue is installed.
#include "ui/widgets/qt_translations.hpp"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QMessageBox>

#include "support/qt_russian.hpp"

namespace quorell {
namespace {

QString cancelText() {
  QMessageBox box;
  box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
  return box.button(QMessageBox::Cancel)->text();
}

TEST(QtTranslationsTest, StandardButtonsAreRussian) {
  // Without the catalogue Qt answers in English; the check below must be the catalogue's doing.
  ASSERT_EQ(cancelText(), "Cancel");
  {
    QtRussian russian;
    ASSERT_TRUE(russian.installed());
    EXPECT_EQ(cancelText(), "Отмена");
  }
  // The rest of the suite keeps Qt's English texts.
  EXPECT_EQ(cancelText(), "Cancel");
}

}  // namespace
}  // namespace quorell
