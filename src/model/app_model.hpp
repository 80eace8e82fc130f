// The receiver as the windows and the headless status see it: its parts (reception, the
// microphone routing, the remote control, the program's settings, the problem line), wired
// together, started and stopped as one, and driven by the 0.1-second tick.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "control/key_presser.hpp"
#include "model/app_settings.hpp"
#include "model/mic_routing.hpp"
#include "model/model_environment.hpp"
#include "model/problem_board.hpp"
#include "model/receiver_core.hpp"

namespace quorell {

class AppModel {
 public:
  static constexpr const char* kNoMicProblem = "Установите микрофон Quorell в настройках.";
  static constexpr const char* kPairingStoreProblem =
      "Не удалось сохранить список устройств в хранилище ключей, повторяю попытку.";
  // This program's own application identifier (its desktop entry).
  static constexpr const char* kOwnDesktopEntryID = "quorell";
  static constexpr double kTickInterval = 0.1;

  explicit AppModel(ModelEnvironment env);
  ~AppModel();
  AppModel(const AppModel&) = delete;
  AppModel& operator=(const AppModel&) = delete;

  ProblemBoard& problems() { return problems_; }
  MicRouting& mic() { return *mic_; }
  ReceiverCore& receiver() { return *receiver_; }
  KeyPresser& keys() { return *keys_; }
  AppSettings& settings() { return *settings_; }
  const MicRouting& mic() const { return *mic_; }
  const ReceiverCore& receiver() const { return *receiver_; }

  // Starts reception: the output into the selected device, then the listeners and the tick.
  // A failure stops everything again and shows why.
  void start();
  void stop();
  void onTick();
  // The address the devices are told, and the pass-through's sources, read again.
  void refresh();
  // Reads whether the dictation target is recording and tells the device and the keys.
  bool updateState();
  // Setup is incomplete: no output device, no permission to post keys, or the selected
  // dictation profile is missing or has no shortcut.
  bool needsSetup() const;
  // Installs (or removes) the virtual microphone; reception is stopped and started again when
  // it is done.
  void installMic(bool uninstall);
  int64_t ticks() const { return ticks_; }

 private:
  void commandHook(RemoteCommand command, std::optional<uint8_t> value);
  void afterInstall(bool wasRunning);
  // The problem line says so while the keychain refuses the paired devices' lists.
  void showPairingStore();

  ModelEnvironment env_;
  ProblemBoard problems_;
  std::unique_ptr<MicRouting> mic_;
  std::unique_ptr<KeyPresser> keys_;
  std::unique_ptr<ReceiverCore> receiver_;
  std::unique_ptr<AppSettings> settings_;
  std::unique_ptr<RepeatingTimer> tick_;
  int64_t ticks_ = 0;
  // Callbacks hold this weakly: a callback that runs after the model is gone does nothing.
  std::shared_ptr<AppModel*> self_;
};

}  // namespace quorell
