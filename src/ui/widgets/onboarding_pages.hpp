// The wizard's pages: each builds its widgets once and redraws them from the facts.
#pragma once

#include <QWidget>

#include "platform/workspace.hpp"
#include "ui/onboarding_view_model.hpp"

namespace quorell {

class IntroPage : public QWidget {
 public:
  using QWidget::QWidget;
  virtual void refresh(const IntroFacts& facts) = 0;
};

// The page of `step`, or the finish page when `finished`.
IntroPage* makeIntroPage(IntroStep step, bool finished, OnboardingViewModel& viewModel,
                         Workspace& workspace, QWidget* parent);

}  // namespace quorell
