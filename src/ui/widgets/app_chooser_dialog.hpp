// The "other application" dialog: installed applications by icon and name, narrowed by a search
// field as the user types.
#pragma once

#include <QDialog>
#include <optional>
#include <vector>

#include "ui/app_chooser_model.hpp"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace quorell {

class AppChooserDialog final : public QDialog {
 public:
  // `items` as AppChooserModel::installedItems gives them.
  explicit AppChooserDialog(std::vector<InstalledItem> items, QWidget* parent = nullptr);

  // The application selected when the dialog was accepted; none before, or after Cancel.
  std::optional<InstalledItem> picked() const;

  QLineEdit* searchField() const { return search_; }
  QListWidget* list() const { return list_; }
  QPushButton* chooseButton() const { return choose_; }
  // Shown in place of an empty list.
  QLabel* nothingFound() const { return nothingFound_; }

 private:
  void refill();

  std::vector<InstalledItem> items_;
  std::vector<InstalledItem> shown_;
  QLineEdit* search_;
  QListWidget* list_;
  QPushButton* choose_;
  QLabel* nothingFound_;
};

}  // namespace quorell
