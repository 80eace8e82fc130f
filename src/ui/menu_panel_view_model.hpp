// What the tray panel shows and what its controls do: every value is derived here from a
// PanelState, so the widgets only draw and forward.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model/app_model.hpp"
#include "ui/panel_state.hpp"
#include "ui/profile_palette.hpp"

namespace quorell {

enum class StatusColor { secondary, orange, green };

// What a notice's button does.
enum class NoticeAction {
  openSettings,    // open the settings window and bring the application forward
  setShortcut,     // open the settings on the buttons tab, where the shortcut is recorded
  continueIntro,   // open the first-start introduction again, where it was left
  grantKeyAccess,  // let this user post keys (the uinput rule), then look again
  keepDefaultMic,  // keep the virtual microphone as the default input
};

struct Notice {
  std::string text;
  std::optional<std::string> action;      // the button's title; none: no button
  std::optional<NoticeAction> perform;
  bool operator==(const Notice&) const = default;
};

struct KeyCapView {
  std::string text;
  bool lit = false;
  bool operator==(const KeyCapView&) const = default;
};

// Icon names are the freedesktop-style names of our own icons in resources/icons.
struct RemoteRowView {
  std::string symbol;
  std::string title;
  std::optional<std::string> key;
  std::optional<std::string> caption;
  bool flash = false;
  bool operator==(const RemoteRowView&) const = default;
};

struct DictationRowView {
  std::string symbol;  // "waveform" while dictating, else "mic.fill"
  Rgb tint;
  std::vector<std::string> profileNames;
  std::optional<size_t> selected;  // index into profileNames
  KeyCapView key;
};

struct LinkChipView {
  LinkKind kind;
  std::string label;
  bool active = false;
  std::string tooltip;
  std::string accessibleValue;  // "используется" when active
  bool operator==(const LinkChipView&) const = default;
};

struct SourceMenuEntry {
  std::string name;
  bool checked = false;
  bool operator==(const SourceMenuEntry&) const = default;
};

// The footer's first line: the pass-through microphone picker, or the output's name.
struct MicrophoneLineView {
  bool showsSourcePicker = false;
  std::string text;  // "Микрофон: …" or the picker's title (the source's name)
};

class MenuPanelViewModel {
 public:
  static constexpr const char* kTitle = "Quorell";
  static constexpr const char* kSwitchLabel = "Приём звука";
  static constexpr const char* kSettings = "Настройки…";
  static constexpr const char* kIntroUnfinished =
      "Настройка не закончена: осталось несколько шагов.";
  static constexpr const char* kContinueIntro = "Продолжить…";
  static constexpr const char* kQuit = "Выйти";
  static constexpr const char* kSourceLabel = "Без часов:";
  static constexpr const char* kSourceHelp = "Микрофон, который Quorell передаёт, пока часы молчат";
  static constexpr const char* kProfilePickerTitle = "Профиль";

  static StatusColor statusColor(const PanelState& state);
  static std::string statusText(const PanelState& state);
  static std::string switchTooltip(const PanelState& state);
  // The one notice shown, by the first rule that applies.
  static std::optional<Notice> currentNotice(const PanelState& state);
  static DictationRowView dictationRow(const PanelState& state);
  // Send, Cancel and the crown, in that order.
  static std::vector<RemoteRowView> remoteRows(const PanelState& state);
  // One chip per link kind: tcp, http, ble, phone.
  static std::vector<LinkChipView> linkChips(const PanelState& state);
  static MicrophoneLineView microphoneLine(const PanelState& state);
  // The pass-through microphone picker's entries: every real microphone, the one in use checked.
  static std::vector<SourceMenuEntry> sourceMenu(const PanelState& state);
  // How a link kind is named after "На связи через ".
  static std::string medium(LinkKind kind);

  // The actions go to the model; these are the shell's.
  struct Actions {
    std::function<void()> openSettings;
    std::function<void()> grantKeyAccess;
    std::function<void()> setShortcut;
    std::function<void()> continueIntro;
  };
  MenuPanelViewModel(AppModel& model, KeyEventPoster& poster, Actions actions);

  PanelState state() const;
  // Whether reception runs afterwards: a start can fail (a port taken, no sound server), and
  // the switch must show what came of the click, not the click itself.
  bool setRunning(bool on);
  void selectProfile(size_t index);
  // The microphone at `index` of the picker's entries.
  void chooseSource(size_t index);
  void perform(NoticeAction action);
  // Where the notice about hidden windows comes from (read with the rest of the state).
  void setWindowsNotice(std::function<std::optional<std::string>()> read);
  // Looks again, without asking, whether keys may be posted (each time the panel opens).
  void refreshTrust();
  // Runs `changed` after any value the panel shows changes; main thread. Observers stay with
  // the model for its whole life, so `changed` must stay safe to call after the panel is gone.
  void observe(std::function<void()> changed);

 private:
  AppModel& model_;
  KeyEventPoster& poster_;
  Actions actions_;
  std::function<std::optional<std::string>()> readWindowsNotice_;
};

}  // namespace quorell
