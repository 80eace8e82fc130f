// Qt's standard buttons speak Russian once the catalogue is installed.
#include "ui/widgets/qt_translations.hpp"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>
#include <QTranslator>

namespace quorell {
namespace {

QString cancelText() {
  QMessageBox box;
  box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
  return box.button(QMessageBox::Cancel)->text();
}

TEST(QtTranslationsTest, StandardButtonsAreRussian) {
  auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
  ASSERT_NE(application, nullptr);
  // Without the catalogue Qt answers in English; the check below must be the catalogue's doing.
  ASSERT_EQ(cancelText(), "Cancel");
  ASSERT_TRUE(installQtRussian(*application));
  EXPECT_EQ(cancelText(), "Отмена");
  // Leave the rest of the suite with Qt's English texts, as it was.
  for (auto* translator : application->findChildren<QTranslator*>()) {
    QCoreApplication::removeTranslator(translator);
    delete translator;
  }
  EXPECT_EQ(cancelText(), "Cancel");
}

}  // namespace
}  // namespace quorell
