// The pop-up menu that says which application a profile belongs to.
#pragma once

#include <QToolButton>
#include <functional>
#include <optional>
#include <string>

#include "platform/workspace.hpp"
#include "ui/app_chooser_model.hpp"

class QLabel;
class QMenu;

namespace quorell {

class AppChooser final : public QToolButton {
 public:
  AppChooser(Workspace& workspace, const QString& placeholder, std::optional<int> width = {},
             QWidget* parent = nullptr);

  // Does not call onChanged.
  void setChoice(const AppChoice& choice);
  const AppChoice& choice() const { return choice_; }
  // The user chose (a running application, a file, or none).
  std::function<void(const AppChoice&)> onChanged;

  // Asks for a desktop entry; the file dialog in the applications folder unless replaced.
  std::function<std::optional<std::string>()> askForEntry;
  // The folder the file dialog starts in: the system's applications, else the user's own.
  static QString applicationsFolder();

  QMenu* popup() const { return menu_; }
  // The label as drawn: the application's icon (null without one) and its name or the
  // placeholder; text() holds the full name too.
  const QIcon& labelIcon() const { return labelIcon_; }
  QString labelText() const;
  QSize sizeHint() const override;

 private:
  void rebuildMenu();
  void showChoice();
  void choose(const AppChoice& choice);

  Workspace& workspace_;
  std::string placeholder_;
  std::optional<int> width_;
  AppChoice choice_;
  QMenu* menu_;
  QIcon labelIcon_;
  QLabel* iconLabel_;
  QLabel* textLabel_;
};

}  // namespace quorell
