/*
 * Builds the page where the user names a dictation application and its shortcut, and keeps it in
 * step with the view model. The constructor creates the widgets from one snapshot of the facts and
 * ends in `refresh`, which does the later updating. User actions run the other way: a tile, the
 * chooser or the recorder passes its value to the view model, and the tile borders, title and
 * caption change when `refresh` next runs with new facts. The selection itself is not stored here,
 * so the facts decide whether a tile or the chooser shows it.
 */
#include "ui/widgets/onboarding_apps_page.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "ui/widgets/application_icon.hpp"
#include "ui/widgets/intro_symbols.hpp"

namespace quorell {

// The view model is held by reference and used by the callbacks below, so it must outlive the
// page.
OnboardingAppsPage::OnboardingAppsPage(OnboardingViewModel& viewModel, Workspace& workspace,
                                       QWidget* parent)
    : IntroPage(parent), viewModel_(viewModel) {
  const IntroFacts facts = viewModel.facts();
  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(8);
  layout->addWidget(new PageHeader(OnboardingRules::header(IntroStep::apps, facts), this));
  layout->addSpacing(8);

  auto* picks = new QHBoxLayout;
  picks->setSpacing(8);
  // An application without a display name is titled by its id, and one without an icon gets the
  // generic window symbol, so every quick pick yields a usable tile.
  for (const auto& id : viewModel.quickPicks()) {
    const std::string name =
        OnboardingRules::displayName(applicationDisplayName(workspace, id).value_or(id));
    auto* pick = new QToolButton(this);
    pick->setObjectName(qs("quickPick_" + id));
    pick->setAccessibleName(qs(name));
    pick->setText(qs(name));
    pick->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    pick->setIcon(applicationIcon(workspace, id)
                      .value_or(QIcon(introSymbol("macwindow", kPickIcon, secondaryColor()))));
    pick->setIconSize(QSize(kPickIcon, kPickIcon));
    pick->setFixedSize(kPickWidth, kPickHeight);
    pick->setFocusPolicy(Qt::StrongFocus);
    // `id` and `name` are captured by value: they belong to this pass of the loop, while the click
    // comes long after it.
    QObject::connect(pick, &QToolButton::clicked, [this, id, name] { choose(id, name); });
    picks->addWidget(pick);
    picks_[id] = pick;
    names_[id] = name;
  }
  picks->addStretch(1);
  // A layout that no widget or layout takes is nobody's to delete.
  if (picks_.empty()) {
    delete picks;
  } else {
    layout->addLayout(picks);
  }

  auto* other = new QHBoxLayout;
  other->addWidget(new QLabel(OnboardingRules::kOtherApp, this));
  chooser_ = new AppChooser(workspace, OnboardingRules::kAppPlaceholder, 240, this);
  chooser_->setObjectName("appChooser");
  chooser_->setAccessibleName(OnboardingRules::kAppPlaceholder);
  chooser_->onChanged = [this](const AppChoice& choice) {
    viewModel_.chooseApp(choice.entryID, choice.appName);
  };
  other->addWidget(chooser_);
  other->addStretch(1);
  layout->addLayout(other);

  shortcutGroup_ = new QFrame(this);
  shortcutGroup_->setObjectName("shortcutGroup");
  static_cast<QFrame*>(shortcutGroup_)->setFrameShape(QFrame::StyledPanel);
  auto* group = new QVBoxLayout(shortcutGroup_);
  auto* row = new QHBoxLayout;
  shortcutTitle_ = new QLabel(shortcutGroup_);
  row->addWidget(shortcutTitle_, 1);
  recorder_ = new ShortcutRecorder(shortcutGroup_);
  recorder_->setObjectName("shortcutRecorder");
  // In a dialog, an auto-default button takes Enter while it has the focus; switching that off
  // leaves Enter to the dialog's own default button.
  recorder_->setAutoDefault(false);
  recorder_->onRecorded = [this](const Shortcut& shortcut) { viewModel_.setShortcut(shortcut); };
  row->addWidget(recorder_);
  group->addLayout(row);
  caption_ = wrappedLabel("", shortcutGroup_);
  caption_->setObjectName("shortcutCaption");
  // This palette is used again below for the "more apps later" label.
  QPalette muted = caption_->palette();
  muted.setColor(QPalette::WindowText, secondaryColor());
  caption_->setPalette(muted);
  group->addWidget(caption_);
  layout->addWidget(shortcutGroup_);

  // Kept outside the shortcut group: it must also show while the group is hidden.
  blockedReason_ = wrappedLabel("", this);
  blockedReason_->setObjectName("continueBlockedReason");
  layout->addWidget(blockedReason_);

  auto* later = wrappedLabel(OnboardingRules::kMoreAppsLater, this);
  later->setPalette(muted);
  layout->addWidget(later);
  layout->addStretch(1);
  // Must stay last: `refresh` uses the chooser, recorder and labels, whose pointers have no value
  // until the lines above set them.
  refresh(facts);
}

// Returns null for an id that has no tile. The button still belongs to the page.
QToolButton* OnboardingAppsPage::quickPick(const std::string& id) const {
  const auto found = picks_.find(id);
  return found == picks_.end() ? nullptr : found->second;
}

void OnboardingAppsPage::choose(const std::string& id, const std::string& name) {
  // A quick pick is not the "other" application: the chooser goes back to its placeholder.
  chooser_->setChoice(AppChoice{});
  // Telling the model comes last, so the tile's id and name are what it is left with, whatever
  // resetting the chooser sets off.
  viewModel_.chooseApp(id, name);
}

void OnboardingAppsPage::refresh(const IntroFacts& facts) {
  for (const auto& [id, pick] : picks_) {
    const bool selected = facts.appID == id;
    pick->setStyleSheet(selected ? "QToolButton { border: 2px solid palette(highlight); "
                                   "border-radius: 8px; }"
                                 : "QToolButton { border: 1px solid palette(mid); "
                                   "border-radius: 8px; }");
    pick->setAccessibleDescription(selected ? "выбрано" : "");
  }
  // An application that has a tile is shown by the tile alone. With tiles "a" and "b", appID "a"
  // gives the chooser an empty choice, while "c", or a name without an id, goes to the chooser.
  const bool picked = facts.appID && picks_.count(*facts.appID) > 0;
  const AppChoice choice = picked ? AppChoice{} : AppChoice{facts.appID, facts.appName};
  if (chooser_->choice() != choice) {
    chooser_->setChoice(choice);
  }
  // Handled before the early return below, because a reason may exist while no application is
  // chosen. No reason clears and hides the label.
  const auto reason = OnboardingRules::continueBlockedReason(IntroStep::apps, facts);
  blockedReason_->setText(qs(reason.value_or("")));
  blockedReason_->setAccessibleName(blockedReason_->text());
  blockedReason_->setVisible(reason.has_value());
  // Either an id or a name counts as a choice. Without one, the hidden group keeps its old texts
  // until the next choice rewrites them.
  const bool chosen = facts.appID || facts.appName;
  shortcutGroup_->setVisible(chosen);
  if (!chosen) return;
  shortcutTitle_->setText(
      qs(OnboardingRules::shortcutGroupTitle(facts.appName.value_or(facts.appID.value_or("")))));
  // A recording in progress is left alone; otherwise a refresh arriving in the middle would
  // overwrite what the user is entering.
  if (!recorder_->isRecording() && recorder_->shortcut() != facts.shortcut) {
    recorder_->setShortcut(facts.shortcut);
  }
  recorder_->setAccessibleName(shortcutTitle_->text());
  const auto caption = OnboardingRules::shortcutCaption(facts);
  caption_->setText(qs(caption.value_or("")));
  caption_->setVisible(caption.has_value());
}

}  // namespace quorell
