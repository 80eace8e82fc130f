// Qt's own texts in Russian for one test, as the application has them (it installs the
// catalogue at start); the rest of the suite keeps Qt's English.
#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QList>
#include <QTranslator>

#include "ui/widgets/qt_translations.hpp"

namespace quorell {

class QtRussian {
 public:
  QtRussian() {
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (application == nullptr) return;
    const QList<QTranslator*> before = application->findChildren<QTranslator*>();
    installed_ = installQtRussian(*application);
    // The catalogue's translator is the application's child that was not there before.
    for (auto* translator : application->findChildren<QTranslator*>()) {
      if (!before.contains(translator)) ours_.append(translator);
    }
  }
  ~QtRussian() {
    for (auto* translator : ours_) {
      QCoreApplication::removeTranslator(translator);
      delete translator;
    }
  }
  QtRussian(const QtRussian&) = delete;
  QtRussian& operator=(const QtRussian&) = delete;

  bool installed() const { return installed_; }

 private:
  bool installed_ = false;
  QList<QTranslator*> ours_;
};

}  // namespace quorell
