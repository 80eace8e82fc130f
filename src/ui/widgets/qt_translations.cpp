#include "ui/widgets/qt_translations.hpp"

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace quorell {

bool installQtRussian(QApplication& application) {
  // Owned by the application, so it lives as long as the texts it translates.
  auto* translator = new QTranslator(&application);
  if (!translator->load("qtbase_ru", QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return false;
  }
  return QApplication::installTranslator(translator);
}

}  // namespace quorell
