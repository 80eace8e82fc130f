// The apps page: quick picks of installed dictation applications, the chooser for any other,
// and the shortcut recorder with its caption.
#pragma once

#include <QLabel>
#include <QToolButton>
#include <map>
#include <string>

#include "ui/widgets/app_chooser.hpp"
#include "ui/widgets/onboarding_page_parts.hpp"
#include "ui/widgets/onboarding_pages.hpp"
#include "ui/widgets/shortcut_recorder.hpp"

namespace quorell {

class OnboardingAppsPage final : public IntroPage {
 public:
  static constexpr int kPickWidth = 96;
  static constexpr int kPickHeight = 84;
  static constexpr int kPickIcon = 40;

  OnboardingAppsPage(OnboardingViewModel& viewModel, Workspace& workspace, QWidget* parent);
  void refresh(const IntroFacts& facts) override;

  QToolButton* quickPick(const std::string& id) const;
  AppChooser* chooser() const { return chooser_; }
  ShortcutRecorder* recorder() const { return recorder_; }
  // Says what "Продолжить" waits for while it is disabled.
  QLabel* blockedReason() const { return blockedReason_; }

 private:
  void choose(const std::string& id, const std::string& name);

  OnboardingViewModel& viewModel_;
  std::map<std::string, QToolButton*> picks_;
  std::map<std::string, std::string> names_;
  AppChooser* chooser_;
  QWidget* shortcutGroup_;
  QLabel* shortcutTitle_;
  ShortcutRecorder* recorder_;
  QLabel* caption_;
  QLabel* blockedReason_;
};

}  // namespace quorell
