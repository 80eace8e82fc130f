// Qt's own texts in Russian for one test, as the application has them (it installs the
// catalogue at start); the rest of the suite keeps Qt's English.
#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QTranslator>

#include "ui/widgets/qt_translations.hpp"

namespace quorell {

class QtRussian {
 public:
  QtRussian() {
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    installed_ = application != nullptr && installQtRussian(*application);
  }
  ~QtRussian() {
    auto* application = QCoreApplication::instance();
    if (application == nullptr) return;
    for (auto* translator : application->findChildren<QTranslator*>()) {
      QCoreApplication::removeTranslator(translator);
      delete translator;
    }
  }
  QtRussian(const QtRussian&) = delete;
  QtRussian& operator=(const QtRussian&) = delete;

  bool installed() const { return installed_; }

 private:
  bool installed_ = false;
};

}  // namespace quorell
