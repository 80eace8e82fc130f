// The tray panel: reception switch and status, level meter, links, what the watch's buttons do,
// one notice, the microphone and the Settings and Quit buttons. It draws MenuPanelViewModel's
// values and forwards the user's actions to it.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "ui/menu_panel_view_model.hpp"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QToolButton;

namespace quorell {

class KeyCap;
class LinkChip;
class StatusDot;
class WaveformView;

class MenuPanel final : public QWidget {
 public:
  static constexpr int kWidth = 300;

  // How the panel lives: dropping down from the tray icon (closes when it loses the focus), or
  // an ordinary window where there is no tray.
  enum class Mode { popup, window };

  MenuPanel(MenuPanelViewModel& viewModel, Mode mode, std::function<void()> quit);
  ~MenuPanel() override;
  Mode mode() const { return mode_; }

  // Brings every value up to date now (the panel otherwise catches up when it is next shown).
  void refresh();
  // How many times the level meter was redrawn; the idle panel must not redraw it needlessly.
  int waveformPaints() const;

  // The panel's width is fixed, so its natural height is the one its contents need at that
  // width (the notice wraps).
  QSize sizeHint() const override;

 protected:
  bool event(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void scheduleRefresh();
  // Takes the natural height: an open panel grows and shrinks with what it shows.
  void fitToContents();

  MenuPanelViewModel& viewModel_;
  Mode mode_;
  std::function<void()> quit_;
  // Observers on the model outlive the panel; they reach it through this.
  std::shared_ptr<MenuPanel*> self_;
  bool refreshPosted_ = false;
  bool fitPosted_ = false;
  std::optional<Notice> notice_;

  StatusDot* dot_ = nullptr;
  QLabel* status_ = nullptr;
  QCheckBox* switch_ = nullptr;
  WaveformView* waveform_ = nullptr;
  std::vector<LinkChip*> chips_;
  QLabel* dictationSymbol_ = nullptr;
  QComboBox* profiles_ = nullptr;
  KeyCap* dictationKey_ = nullptr;
  struct RemoteRowWidgets {
    QLabel* symbol = nullptr;
    KeyCap* key = nullptr;
    bool flash = false;
  };
  std::vector<RemoteRowWidgets> remoteRows_;
  QWidget* notice_row_ = nullptr;
  QLabel* noticeText_ = nullptr;
  QPushButton* noticeButton_ = nullptr;
  QLabel* microphone_ = nullptr;
  QWidget* sourceRow_ = nullptr;
  QToolButton* sourcePicker_ = nullptr;
  std::vector<SourceMenuEntry> sourceEntries_;
};

}  // namespace quorell
