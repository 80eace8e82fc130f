// The floating pairing prompt: the device's name and the code, shown above every window on
// every workspace without taking the focus.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "model/app_model.hpp"
#include "platform/prompt_notifier.hpp"
#include "ui/pairing_prompt_model.hpp"

class QColor;
class QPalette;
class QWidget;
class QLabel;
class QPushButton;

namespace quorell {

// Main thread only.
class PairingWindow final : public PairingPresenter {
 public:
  static constexpr int kWidth = 360;
  static constexpr int kHeight = 220;

  // `decide` forwards the user's answer, with the pairing it answers, to the pairing host;
  // `beep` plays the system sound (every time a prompt is shown); `notifier`, when given,
  // repeats the prompt as a desktop notification while it asks, and must outlive the window.
  PairingWindow(std::function<void(uint64_t pairing, bool accept)> decide,
                std::function<void()> beep, PromptNotifier* notifier = nullptr);
  ~PairingWindow() override;
  PairingWindow(const PairingWindow&) = delete;
  PairingWindow& operator=(const PairingWindow&) = delete;

  void show(const std::optional<PairingHost::Prompt>& prompt) override;

  // The open panel, or null while hidden; for tests and the shell.
  QWidget* panel() const;
  const PairingPromptModel& model() const { return model_; }

  // The panel's own fill under `palette`, and the border that sets it off from what is behind.
  static QColor backgroundColor(const QPalette& palette);
  static QColor borderColor();

 private:
  class Panel;

  void build();
  void render();
  void hide();
  void withdrawNotice();
  void noticeAnswered(uint64_t notice, bool accept);

  PairingPromptModel model_;
  std::function<void()> beep_;
  PromptNotifier* notifier_;
  // Each prompt's notice has its own number, so a late answer to a replaced one is dropped.
  uint64_t notice_ = 0;
  bool noticeShown_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::unique_ptr<Panel> panel_;
};

}  // namespace quorell
