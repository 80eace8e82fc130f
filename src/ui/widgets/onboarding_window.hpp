// The onboarding wizard's window: the sidebar of steps, the scrolling page and the bottom bar
// whose primary button answers Return.
#pragma once

#include <QDialog>
#include <QPushButton>
#include <vector>

#include "platform/workspace.hpp"
#include "ui/onboarding_view_model.hpp"
#include "ui/widgets/onboarding_pages.hpp"

class QLabel;
class QScrollArea;

namespace quorell {

class OnboardingWindow final : public QDialog {
 public:
  static constexpr int kWidth = 780;
  static constexpr int kHeight = 540;
  static constexpr int kSidebarWidth = 220;

  // `viewModel` must outlive the window.
  OnboardingWindow(OnboardingViewModel& viewModel, Workspace& workspace, QWidget* parent = nullptr);

  IntroPage* page() const { return page_; }
  QPushButton* primaryButton() const { return primary_; }
  QPushButton* secondaryButton() const { return secondary_; }
  QPushButton* backButton() const { return back_; }
  // One per step, then the finish page's row.
  const std::vector<QPushButton*>& sidebarRows() const { return rows_; }
  void refresh();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QWidget* makeSidebar();
  void showPage();
  void perform(bool primary);

  OnboardingViewModel& viewModel_;
  Workspace& workspace_;
  QLabel* duration_ = nullptr;
  std::vector<QPushButton*> rows_;
  std::vector<SidebarRow> shownRows_;
  QScrollArea* scroll_ = nullptr;
  IntroPage* page_ = nullptr;
  IntroStep pageStep_ = IntroStep::welcome;
  bool pageFinished_ = false;
  bool building_ = false;
  QPushButton* back_ = nullptr;
  QPushButton* secondary_ = nullptr;
  QPushButton* primary_ = nullptr;
};

}  // namespace quorell
