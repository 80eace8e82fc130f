// What the settings window shows in its four panes and what their controls do: every value is
// derived here from a SettingsState, so the widgets only draw and forward.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model/app_model.hpp"
#include "ui/app_chooser_model.hpp"
#include "ui/menu_panel_view_model.hpp"
#include "ui/profile_palette.hpp"

namespace quorell {

enum class SettingsPane { microphone, buttons, devices, claude };

struct SettingsPaneInfo {
  SettingsPane pane;
  const char* rawValue;
  const char* title;
  const char* symbol;
  int height;
};

// Everything the panes show, read at one moment from the model and the key presser.
struct SettingsState {
  bool usesOwnMic = false;
  bool keepsDefaultMic = true;
  std::optional<std::string> keeperNotice;
  std::vector<AudioDevice> realMics;
  std::optional<uint32_t> sourceID;
  bool isInstallingMic = false;
  std::optional<std::string> installError;
  bool needsUpdate = false;
  std::vector<AudioDevice> devices;
  std::optional<uint32_t> selectedID;
  bool opensAtLogin = false;
  std::vector<PairedPeer> pairedDevices;
  bool claudeHooksInstalled = false;
  bool isTrusted = false;
  std::vector<DictationProfile> profiles;
  std::optional<Uuid> selectedProfileID;

  static SettingsState read(AppModel& model);
};

struct PickerEntry {
  std::string name;
  bool checked = false;
  bool operator==(const PickerEntry&) const = default;
};

// The microphone access row: nothing to show, a button asking for access, or one opening the
// system's settings where access was refused.
struct MicrophonePaneView {
  bool installed = false;
  // Installed.
  bool keepsDefaultMic = false;
  std::string keeperCaption;
  std::optional<std::string> keeperNotice;
  std::vector<PickerEntry> sourceMics;
  bool showsUpdate = false;
  bool updateEnabled = false;
  bool removeEnabled = false;
  // Not installed.
  std::string installTitle;
  bool installEnabled = false;
  bool showsProgress = false;
  std::vector<PickerEntry> outputDevices;  // "Не выбрано" first
  // Both.
  std::optional<std::string> installError;
  bool opensAtLogin = false;
};

struct ProfileRowView {
  Uuid id;
  std::string name;
  bool builtIn = false;
  Rgb color;
  bool isActive = false;
  std::string selectSymbol;
  double selectOpacity = 1.0;
  std::string selectAccessibleName;
  AppChoice app;
  std::optional<Shortcut> shortcut;
  KeyCapView cap;
  std::string capEmptyText;
  std::string capHelp;
  bool modeVisible = false;
  DictationMode mode = DictationMode::tap;
  std::string endSymbol;
  std::string endHelp;
  std::string endAccessibleName;
  bool endVisible = true;
  bool endEnabled = true;
  bool operator==(const ProfileRowView&) const = default;
};

struct ButtonsPaneView {
  bool trusted = false;
  std::vector<ProfileRowView> rows;
  std::string footer;
};

struct DeviceRowView {
  Uuid id;
  std::string name;
  std::string symbol;  // "iphone" or "applewatch"
  bool operator==(const DeviceRowView&) const = default;
};

class SettingsViewModel {
 public:
  static constexpr const char* kPaneKey = "settingsPane";
  static constexpr int kWidth = 600;
  static constexpr std::array<SettingsPaneInfo, 4> kPanes{{
      {SettingsPane::microphone, "microphone", "Микрофон", "mic", 380},
      {SettingsPane::buttons, "buttons", "Кнопки", "keyboard", 460},
      {SettingsPane::devices, "devices", "Устройства", "applewatch", 300},
      {SettingsPane::claude, "claude", "Claude", "terminal", 200},
  }};

  // Microphone pane.
  static constexpr const char* kKeeperToggle = "Микрофон по умолчанию";
  static constexpr const char* kKeeperOnCaption =
      "В программах оставьте микрофон «по умолчанию». Когда часы молчат, через Quorell идёт "
      "обычный микрофон компьютера.";
  static constexpr const char* kKeeperOffCaption =
      "В программах, где нужны часы, выберите микрофон «Quorell».";
  static constexpr const char* kSourcePicker = "Когда часы молчат";
  static constexpr const char* kMicRow = "Микрофон Quorell";
  static constexpr const char* kUpdate = "Обновить";
  static constexpr const char* kRemove = "Удалить…";
  static constexpr const char* kOpenSound = "Открыть настройки звука…";
  static constexpr const char* kInstallCaption =
      "Добавляет в компьютер микрофон, в который идёт голос с часов. Система спросит пароль "
      "администратора, звук на секунду прервётся.";
  static constexpr const char* kInstall = "Установить…";
  static constexpr const char* kInstalling = "Установка…";
  static constexpr const char* kOtherDevice = "Другое устройство";
  static constexpr const char* kOutputPicker = "Устройство вывода";
  static constexpr const char* kNoOutput = "Не выбрано";
  static constexpr const char* kRefreshDevices = "Обновить";
  static constexpr const char* kOpensAtLogin = "Открывать при входе в систему";
  static constexpr const char* kRemoveTitle = "Удалить микрофон Quorell?";
  static constexpr const char* kRemoveMessage =
      "Программы перестанут слышать часы. Звук на компьютере на секунду прервётся — видео в "
      "браузере, возможно, придётся перезапустить.";
  static constexpr const char* kRemoveConfirm = "Удалить";

  // Buttons pane.
  static constexpr const char* kTrustCaption =
      "Без него кнопки часов не смогут нажимать клавиши на компьютере.";
  static constexpr const char* kGranted = "Разрешён";
  static constexpr const char* kCheck = "Проверить";
  static constexpr const char* kGrant = "Разрешить…";
  static constexpr const char* kMicButtonSection = "Кнопка микрофона";
  static constexpr const char* kAddProfile = "Добавить приложение";
  static constexpr const char* kSelectHelp = "Использовать сейчас";
  static constexpr const char* kActiveAccessible = "Используется сейчас";
  static constexpr const char* kBuiltInCaption = "Любое другое приложение";
  static constexpr const char* kBuiltInHelp =
      "Выбирается сам, когда впереди приложение без своего профиля";
  static constexpr const char* kAppPlaceholder = "Приложение";
  static constexpr const char* kNamePlaceholder = "Название";
  static constexpr const char* kNameHelp = "Название на часах. Нажмите, чтобы изменить";
  static constexpr const char* kNoKeys = "без клавиш";
  static constexpr const char* kRecord = "записать";
  static constexpr const char* kBuiltInCapHelp =
      "Записать сочетание, если нужно (например то, которым в системе включается диктовка)";
  static constexpr const char* kCapHelp = "Записать сочетание";
  static constexpr const char* kModeTitle = "Режим";
  static constexpr const char* kModeTap = "Нажатие";
  static constexpr const char* kModeHold = "Удержание";
  static constexpr const char* kClearHelp = "Убрать сочетание: только голос";
  static constexpr const char* kClearAccessible = "Убрать сочетание";
  static constexpr const char* kDeleteHelp = "Удалить профиль";

  // Devices pane.
  static constexpr const char* kDevicesSection = "Часы и iPhone";
  static constexpr const char* kDevicesFooter =
      "Чтобы подключить ещё одно, откройте Quorell на часах или iPhone: на компьютере появится "
      "окно с кодом. Подключайте, только если код совпадает. Чужие устройства в той же сети "
      "ничего не услышат и не нажмут.";
  static constexpr const char* kNoDevices = "Нет подключённых устройств";
  static constexpr const char* kForget = "Забыть";

  // Claude pane.
  static constexpr const char* kClaudeToggle = "Claude Code на часах";
  static constexpr const char* kClaudeCaption =
      "Когда Claude просит разрешение, на часах появятся «Разрешить» и «Отклонить». Когда он "
      "закончил, вы увидите начало ответа и кнопку «Принять подсказку».";
  static constexpr const char* kClaudeFooter =
      "Работает в Claude Code во вкладке Code приложения Claude и в терминале, пока Quorell "
      "открыт на часах. Добавляет два хука в ~/.claude/settings.json; новые сессии подхватят их "
      "сами.";

  static const SettingsPaneInfo& info(SettingsPane pane);
  // Unknown or missing raw values read as the microphone pane.
  static SettingsPane paneFromRaw(const std::optional<std::string>& raw);
  // The tab the settings open on when the start finds the setup unfinished: the one with what
  // is missing, the microphone before the keys, whatever tab was looked at last.
  static SettingsPane setupPane(bool hasOutput);

  static MicrophonePaneView microphonePane(const SettingsState& state);
  static ButtonsPaneView buttonsPane(const SettingsState& state,
                                     const std::optional<Uuid>& recordingID);
  static ProfileRowView profileRow(const SettingsState& state, size_t index, bool isRecording);
  static std::string buttonsFooter(const std::vector<DictationProfile>& profiles);
  static std::vector<DeviceRowView> deviceRows(const SettingsState& state);
  // "iPhone" anywhere in the name, in any letter case.
  static bool isPhone(const std::string& name);
  // The program that shows the sound settings: pavucontrol, else the desktop's own; none when
  // no such program is installed. `installed` says whether a program is on the PATH.
  static std::optional<std::vector<std::string>> soundSettingsCommand(
      const std::function<bool(const std::string& program)>& installed);
  static constexpr const char* kNoSoundSettings =
      "Не найдены настройки звука. Установите pavucontrol или откройте настройки звука "
      "вашего рабочего стола.";

  // The shell's action: asking for the key-posting permission.
  struct Actions {
    std::function<void()> grantKeyAccess;
  };
  SettingsViewModel(AppModel& model, UserDefaults& defaults, KeyEventPoster& poster,
                    Actions actions);

  SettingsState state() const { return SettingsState::read(model_); }
  SettingsPane pane() const;
  void setPane(SettingsPane pane);

  // Microphone pane.
  void installMic() { model_.installMic(false); }
  void updateMic() { model_.installMic(false); }
  // Only after the user confirmed the removal.
  void removeMic() { model_.installMic(true); }
  void setKeepsDefaultMic(bool keeps) { model_.mic().setKeepsDefaultMic(keeps); }
  void chooseSourceMic(size_t index);
  // Index into the output picker's entries: 0 is no device.
  void chooseOutput(size_t index);
  void refreshDevices() { model_.mic().refreshDevices(); }
  void setOpensAtLogin(bool opens) { model_.settings().setOpensAtLogin(opens); }

  // Buttons pane.
  // Looks again, without asking, whether keys may be posted (each time the window opens).
  void refreshTrust();
  void grantKeyAccess();
  // What the right to press keys is called, for the route that gives it here.
  std::string trustLabel() const;
  void selectProfile(const Uuid& id);
  void addProfile();
  void deleteProfile(const Uuid& id);
  void setShortcut(const Uuid& id, const std::optional<Shortcut>& shortcut);
  void setMode(const Uuid& id, DictationMode mode);
  // The profile takes the application's name as its own when the chosen name has a value.
  void setApp(const Uuid& id, const AppChoice& choice);
  void setName(const Uuid& id, const std::string& name);

  // Devices pane: the device is told it was forgotten.
  void forget(const Uuid& deviceID);

  // Claude pane.
  void setClaudeHooks(bool install) { model_.settings().setClaudeHooks(install); }

  // Runs `changed` after any value the window shows changes; main thread. Observers stay with
  // the model for its whole life, so `changed` must stay safe to call after the window is gone.
  void observe(std::function<void()> changed);

 private:
  void editProfile(const Uuid& id, const std::function<void(DictationProfile&)>& edit);

  AppModel& model_;
  UserDefaults& defaults_;
  KeyEventPoster& poster_;
  Actions actions_;
};

}  // namespace quorell
