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

class AppChooserDialog;

class AppChooser final : public QToolButton {
 public:
  AppChooser(Workspace& workspace, const QString& placeholder, std::optional<int> width = {},
             QWidget* parent = nullptr);

  // Does not call onChanged.
  void setChoice(const AppChoice& choice);
  const AppChoice& choice() const { return choice_; }
  // The user chose (a running application, an installed one, or none).
  std::function<void(const AppChoice&)> onChanged;

  // The installed applications' dialog while "Другое…" has it open (window-modal, not
  // blocking); null otherwise.
  AppChooserDialog* otherDialog() const { return otherDialog_; }

  QMenu* popup() const { return menu_; }
  // The label as drawn: the application's icon (null without one) and its name or the
  // placeholder; text() holds the full name too.
  const QIcon& labelIcon() const { return labelIcon_; }
  QString labelText() const;
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void rebuildMenu();
  void showChoice();
  void choose(const AppChoice& choice);
  void openOtherDialog();

  Workspace& workspace_;
  std::string placeholder_;
  std::optional<int> width_;
  AppChoice choice_;
  QMenu* menu_;
  QIcon labelIcon_;
  QLabel* iconLabel_;
  QLabel* textLabel_;
  AppChooserDialog* otherDialog_ = nullptr;
};

}  // namespace quorell
