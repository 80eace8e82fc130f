#include "ui/widgets/app_chooser.hpp"

#include <QCollator>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPixmap>

#include "ui/widgets/application_icon.hpp"

namespace quorell {
namespace {

constexpr int kIconSize = 16;

QIcon emptyIcon() {
  QPixmap blank(kIconSize, kIconSize);
  blank.fill(Qt::transparent);
  return QIcon(blank);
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
  askForEntry = [this]() -> std::optional<std::string> {
    const QString path = QFileDialog::getOpenFileName(this, QString(), applicationsFolder(),
                                                      "*.desktop");
    if (path.isEmpty()) return std::nullopt;
    return path.toStdString();
  };
  showChoice();
}

QString AppChooser::applicationsFolder() {
  const QString system = AppChooserModel::kApplicationsFolder;
  if (QDir(system).exists()) return system;
  return QDir::homePath() + "/.local/share/applications";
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
    // The label keeps to its width on one line.
    const int room = *width_ - (icon ? kIconSize + 4 : 0) - 20;
    shown = fontMetrics().elidedText(name, Qt::ElideRight, std::max(room, 20));
  }
  textLabel_->setText(shown);
  updateGeometry();
}

QString AppChooser::labelText() const { return textLabel_->text(); }

QSize AppChooser::sizeHint() const {
  const QSize label = layout()->sizeHint();
  return {width_ ? *width_ : label.width(), std::max(label.height(), QToolButton::sizeHint().height())};
}

void AppChooser::rebuildMenu() {
  menu_->clear();
  QCollator collator;
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  const auto items = AppChooserModel::runningItems(
      workspace_.runningApplications(), [&collator](const std::string& a, const std::string& b) {
        return collator.compare(QString::fromStdString(a), QString::fromStdString(b)) < 0;
      });
  for (const auto& item : items) {
    const auto icon = applicationIcon(workspace_, item.entryID);
    QAction* action = menu_->addAction(icon ? *icon : emptyIcon(), QString::fromStdString(item.name));
    connect(action, &QAction::triggered, this,
            [this, item] { choose(AppChooserModel::pickRunning(item)); });
  }
  menu_->addSeparator();
  QAction* other = menu_->addAction(AppChooserModel::kOther);
  connect(other, &QAction::triggered, this, [this] {
    if (!askForEntry) return;
    const auto path = askForEntry();
    if (!path) return;
    if (auto picked = AppChooserModel::pickFromFolder(*path, desktopEntryName)) choose(*picked);
  });
  if (AppChooserModel::showsClear(choice_)) {
    QAction* clear = menu_->addAction(AppChooserModel::kClear);
    connect(clear, &QAction::triggered, this, [this] { choose(AppChooserModel::clearApp()); });
  }
}

}  // namespace quorell
