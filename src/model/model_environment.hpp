// What the receiver runs on: the system services behind the platform interfaces, and the
// choices made at start-up. Real services come from app/; tests give in-memory ones.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "devices/driver_installer.hpp"
#include "platform/audio_capture_unit.hpp"
#include "platform/application_identity.hpp"
#include "platform/audio_output_engine.hpp"
#include "platform/audio_system.hpp"
#include "platform/clock.hpp"
#include "platform/descriptor_watcher.hpp"
#include "platform/key_event_poster.hpp"
#include "platform/keychain.hpp"
#include "platform/login_item.hpp"
#include "platform/main_queue.hpp"
#include "platform/network_interfaces.hpp"
#include "platform/bluetooth_system.hpp"
#include "platform/privileged_runner.hpp"
#include "platform/service_advertiser.hpp"
#include "platform/sound_server.hpp"
#include "platform/user_defaults.hpp"
#include "platform/workspace.hpp"
#include "transport/http_receiver.hpp"

namespace quorell {

struct ModelEnvironment {
  ModelEnvironment(MainQueue& queue, const Clock& time, Keychain& keys, UserDefaults& settings,
                   KeyEventPoster& events, Workspace& desktop)
      : mainQueue(queue),
        clock(time),
        keychain(keys),
        defaults(settings),
        keyPoster(events),
        workspace(desktop) {}

  MainQueue& mainQueue;
  const Clock& clock;
  Keychain& keychain;
  UserDefaults& defaults;
  KeyEventPoster& keyPoster;                // remote keys and scrolling
  Workspace& workspace;                     // the frontmost application, for dictation profiles
  ServiceAdvertiser* advertiser = nullptr;  // null: nothing advertised
  std::function<std::vector<InterfaceAddress>()> interfaces;
  std::string computerName = "Компьютер";
  uint16_t httpPort = HTTPReceiver::kDefaultPort;
  std::string listenHost;  // TCP listener address; empty = every interface
  // The Bluetooth LE stack and the watcher of its channels' sockets; both null: a system
  // without Bluetooth (the status says it is unavailable).
  BluetoothSystem* bluetooth = nullptr;
  DescriptorWatcher* descriptorWatcher = nullptr;

  // The audio path. Without a sound server (null) there are no devices, nothing plays and
  // nothing is captured; reception still works.
  AudioSystem* audio = nullptr;
  SoundServer* soundServer = nullptr;
  AudioOutputEngineFactory outputEngines;  // empty: no output unit
  AudioCaptureUnitFactory captureUnits;    // empty: no capture unit
  // Runs the virtual microphone's install and removal; null: they fail.
  PrivilegedRunner* installRunner = nullptr;
  DriverInstaller::Paths installPaths;
  // Waits between looks for the installed devices, on the install thread; empty: a real sleep.
  std::function<void(double seconds)> installSleep;
  // Ties a dictation profile's application to the programs recording; null: only the
  // programs' own IDs, names and binaries are compared with the profile's entry ID.
  const ApplicationIdentity* applicationIdentity = nullptr;
  // This program's process, so its own capture never counts as another program recording.
  int32_t processID = 0;
  // Starting at login; null: not possible here (it reads as off and cannot be turned on).
  LoginItem* loginItem = nullptr;
};

}  // namespace quorell
