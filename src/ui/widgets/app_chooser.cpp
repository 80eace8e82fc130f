#include "ui/widgets/app_chooser.hpp"

#include <QCollator>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

#include "ui/widgets/app_chooser_dialog.hpp"
#include "ui/widgets/application_icon.hpp"

namespace quorell {
namespace {

constexpr int kIconSize = 16;

QIcon emptyIcon() {
  QPixmap blank(kIconSize, kIconSize);
  blank.fill(Qt::transparent);
  return QIcon(blank);
}

// Names in the order people expect: by the locale's collation, ignoring case.
AppChooserModel::NameLess nameLess() {
  auto collator = std::make_shared<QCollator>();
  collator->setCaseSensitivity(Qt::CaseInsensitive);
  return [collator](const std::string& a, const std::string& b) {
    return collator->compare(QString::fromStdString(a), QString::fromStdString(b)) < 0;
  };
}

}  // namespace

AppChooser::AppChooser(Workspace& workspace, const QString& placeholder, std::optional<int> width,
                       QWidget* parent)
    : QToolButton(parent),
      workspace_(workspace),
      placeholder_(placeholder.toStdString()),
      width_(width),
      menu_(new QMenu(this)) {
  setToolTip(AppChooserModel::kTooltip);
  setPopupMode(QToolButton::InstantPopup);
  // The button draws only its frame and arrow; the label sits at its leading edge.
  setToolButtonStyle(Qt::ToolButtonIconOnly);
  // A blank icon, so the button does not draw its text in the label's place.
  setIcon(emptyIcon());
  setAutoRaise(true);
  auto* label = new QHBoxLayout(this);
  label->setContentsMargins(4, 0, 16, 0);
  label->setSpacing(4);
  iconLabel_ = new QLabel(this);
  iconLabel_->setFixedSize(kIconSize, kIconSize);
  textLabel_ = new QLabel(this);
  iconLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
  textLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
  label->addWidget(iconLabel_);
  label->addWidget(textLabel_, 1);
  if (width_) setFixedWidth(*width_);
  setMenu(menu_);
  // The running applications are looked at each time the menu opens.
  connect(menu_, &QMenu::aboutToShow, this, [this] { rebuildMenu(); });
  showChoice();
}

void AppChooser::setChoice(const AppChoice& choice) {
  choice_ = choice;
  showChoice();
}

void AppChooser::choose(const AppChoice& choice) {
  choice_ = choice;
  showChoice();
  if (onChanged) onChanged(choice_);
}

void AppChooser::showChoice() {
  std::optional<QIcon> icon;
  if (choice_.entryID) icon = applicationIcon(workspace_, *choice_.entryID);
  labelIcon_ = icon ? *icon : QIcon();
  iconLabel_->setVisible(icon.has_value());
  if (icon) iconLabel_->setPixmap(icon->pixmap(kIconSize, kIconSize));
  const QString name = QString::fromStdString(AppChooserModel::label(choice_, placeholder_));
  setText(name);
  setAccessibleName(name);
  QString shown = name;
  if (width_) {
    // The label keeps to the button's width on one line; a shortened name is told in full
    // by the tooltip.
    const int room = width() - (icon ? kIconSize + 4 : 0) - 20;
    shown = fontMetrics().elidedText(name, Qt::ElideRight, std::max(room, 20));
  }
  textLabel_->setText(shown);
  setToolTip(shown == name ? QString(AppChooserModel::kTooltip)
                           : name + "\n\n" + AppChooserModel::kTooltip);
  updateGeometry();
}

void AppChooser::resizeEvent(QResizeEvent* event) {
  QToolButton::resizeEvent(event);
  if (width_) showChoice();
}

QString AppChooser::labelText() const { return textLabel_->text(); }

QSize AppChooser::sizeHint() const {
  const QSize label = layout()->sizeHint();
  return {width_ ? *width_ : label.width(), std::max(label.height(), QToolButton::sizeHint().height())};
}

void AppChooser::openOtherDialog() {
  if (otherDialog_) otherDialog_->deleteLater();
  // Installed applications are looked at each time, like the running ones.
  otherDialog_ = new AppChooserDialog(
      AppChooserModel::installedItems(workspace_.installedApplications(), nameLess()), this);
  otherDialog_->setAttribute(Qt::WA_DeleteOnClose);
  auto* dialog = otherDialog_;
  connect(dialog, &QDialog::finished, this, [this, dialog] {
    if (auto item = dialog->picked()) choose(AppChooserModel::pickInstalled(*item));
    if (otherDialog_ == dialog) otherDialog_ = nullptr;
  });
  dialog->open();
}

void AppChooser::rebuildMenu() {
  menu_->clear();
  const auto items = AppChooserModel::runningItems(workspace_.runningApplications(), nameLess());
  for (const auto& item : items) {
    const auto icon = applicationIcon(workspace_, item.entryID);
    QAction* action = menu_->addAction(icon ? *icon : emptyIcon(), QString::fromStdString(item.name));
    connect(action, &QAction::triggered, this,
            [this, item] { choose(AppChooserModel::pickRunning(item)); });
  }
  menu_->addSeparator();
  QAction* other = menu_->addAction(AppChooserModel::kOther);
  connect(other, &QAction::triggered, this, [this] { openOtherDialog(); });
  if (AppChooserModel::showsClear(choice_)) {
    QAction* clear = menu_->addAction(AppChooserModel::kClear);
    connect(clear, &QAction::triggered, this, [this] { choose(AppChooserModel::clearApp()); });
  }
}

// The dialog lives here rather than in a file of its own: it is drawn only for the chooser.
namespace {

constexpr int kListIconSize = 24;

// Icon= names a theme icon or an absolute file; anything else looks like a generic program.
QIcon entryIcon(const std::optional<std::string>& icon) {
  QIcon out;
  if (icon) {
    const QString name = QString::fromStdString(*icon);
    if (QFileInfo(name).isAbsolute()) {
      if (QFileInfo::exists(name)) out = QIcon(name);
    } else {
      out = QIcon::fromTheme(name);
    }
  }
  if (out.isNull()) out = QIcon::fromTheme("application-x-executable");
  if (out.isNull()) {
    // Keeps the names lined up when the theme has no generic icon either.
    QPixmap blank(kListIconSize, kListIconSize);
    blank.fill(Qt::transparent);
    out = QIcon(blank);
  }
  return out;
}

}  // namespace

AppChooserDialog::AppChooserDialog(std::vector<InstalledItem> items, QWidget* parent)
    : QDialog(parent), items_(std::move(items)) {
  setWindowTitle(AppChooserModel::kOtherTitle);
  resize(420, 480);
  auto* layout = new QVBoxLayout(this);
  search_ = new QLineEdit(this);
  search_->setPlaceholderText(AppChooserModel::kSearchPlaceholder);
  search_->setClearButtonEnabled(true);
  search_->setAccessibleName(AppChooserModel::kSearchPlaceholder);
  layout->addWidget(search_);
  list_ = new QListWidget(this);
  list_->setIconSize({kListIconSize, kListIconSize});
  list_->setUniformItemSizes(true);
  layout->addWidget(list_, 1);
  nothingFound_ = new QLabel(AppChooserModel::kNothingFound, this);
  nothingFound_->setAlignment(Qt::AlignCenter);
  layout->addWidget(nothingFound_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  choose_ = buttons->button(QDialogButtonBox::Ok);
  choose_->setText("Выбрать");
  layout->addWidget(buttons);

  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(search_, &QLineEdit::textChanged, this, [this] { refill(); });
  connect(list_, &QListWidget::currentRowChanged, this,
          [this](int row) { choose_->setEnabled(row >= 0); });
  connect(list_, &QListWidget::itemActivated, this, [this] { accept(); });
  // Enter in the search field takes the selected application, as a double click would.
  connect(search_, &QLineEdit::returnPressed, this, [this] {
    if (list_->currentRow() >= 0) accept();
  });
  refill();
  search_->setFocus();
}

void AppChooserDialog::refill() {
  shown_ = AppChooserModel::filterByName(items_, search_->text().toStdString());
  list_->clear();
  for (const auto& item : shown_) {
    auto* row = new QListWidgetItem(entryIcon(item.icon), QString::fromStdString(item.name), list_);
    row->setToolTip(QString::fromStdString(item.entryID));
  }
  // Narrowing to a few leaves the first one ready for Enter.
  list_->setCurrentRow(shown_.empty() ? -1 : 0);
  choose_->setEnabled(!shown_.empty());
  nothingFound_->setVisible(shown_.empty());
}

std::optional<InstalledItem> AppChooserDialog::picked() const {
  if (result() != QDialog::Accepted) return std::nullopt;
  const int row = list_->currentRow();
  if (row < 0 || row >= static_cast<int>(shown_.size())) return std::nullopt;
  return shown_[static_cast<size_t>(row)];
}

}  // namespace quorell
