#include "app/receiver_services.hpp"

#include <cstdlib>
#include <filesystem>
#include <ostream>

#include "app/former_settings.hpp"
#include "app/session_desktop.hpp"
#include "devices/virtual_mic_driver.hpp"
#include "platform/base/current_process.hpp"
#include "platform/base/json_user_defaults.hpp"
#include "platform/base/polling_descriptor_watcher.hpp"
#include "platform/base/resources_directory.hpp"
#include "platform/bluez/bluez_bluetooth.hpp"
#include "platform/bluez/l2cap_channel_publisher.hpp"
#include "platform/desktop/autostart_entry.hpp"
#include "platform/desktop/command_runner.hpp"
#include "platform/desktop/single_instance.hpp"
#include "platform/login/logind_sleep_monitor.hpp"
#include "platform/network/host_name.hpp"
#include "platform/pulse/pulse_audio_system.hpp"
#include "platform/pulse/pulse_capture_unit.hpp"
#include "platform/pulse/pulse_output_engine.hpp"
#include "platform/secrets/system_keychain.hpp"
#include "security/paired_peer.hpp"

namespace quorell {
namespace {

// Tests run several receivers side by side; a real run always uses the fixed port.
uint16_t httpPortFromEnvironment() {
  // Unset or empty means the default port. The whole text has to be a number: "8080" gives 8080,
  // while "80a" stops at the "a" and "70000" is out of range, so both fall back to the default.
  // "0" is accepted and passed on as 0.
  const char* text = std::getenv("QUORELL_HTTP_PORT");
  if (!text || !*text) return HTTPReceiver::kDefaultPort;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (*end != '\0' || value < 0 || value > 65535) return HTTPReceiver::kDefaultPort;
  return static_cast<uint16_t>(value);
}

// The paired and forgotten devices, kept whichever store answers at a start.
MigratingKeychain::Merged pairedDeviceItems() {
  // Two accounts are covered, the pairing account and the same name with the forgotten suffix. The
  // merge callback holds its own copy of `account`, since it is called after this function has
  // returned.
  const std::string account = ReceiverCore::kPairingAccount;
  return MigratingKeychain::Merged{
      std::string(kKeychainService),
      {account, account + std::string(kForgottenAccountSuffix)},
      [account](const StoredItems& preferred, const StoredItems& other) {
        return mergeStoredItems(account, preferred, other);
      }};
}

}  // namespace

// A null result has two meanings, told apart by `exitCode`: when it is set this process should end
// with that value, and when it is left alone the receiver runs on without a guard.
std::shared_ptr<SingleInstance> claimOnlyReceiver(std::ostream& out, std::ostream& err,
                                                  std::optional<int>& exitCode) {
  auto instance = std::make_shared<SingleInstance>(SingleInstance::forThisUser());
  switch (instance->claim()) {
    case SingleInstance::Role::first:
      // Being first and having an error can go together; the error is printed and the claim is
      // still returned.
      if (!instance->error().empty()) err << "quorell: " << instance->error() << std::endl;
      return instance;
    case SingleInstance::Role::second:
      if (instance->askFirstToShow()) {
        out << "quorell: already running; its panel was raised" << std::endl;
        exitCode = 0;
      } else {
        err << "quorell: already running, but it does not answer" << std::endl;
        exitCode = 1;
      }
      return nullptr;
    case SingleInstance::Role::unavailable:
      break;
  }
  err << "quorell: " << instance->error() << "; not checking for another instance" << std::endl;
  return nullptr;
}

// Members are initialised in the order the header declares them, not in the order written here.
// `defaults_` and `watcher_` have to stay declared ahead of `keyPoster_` and `workspace_`, and
// `channels_` ahead of `bluetooth_`, because the later ones dereference the earlier. Destruction
// runs in reverse, so the users go before what they use.
ReceiverServices::ReceiverServices(MainQueue& mainQueue, std::function<void()> showKeyHelp)
    : mainQueue_(mainQueue),
      session_(DesktopSession::current()),
      defaults_(std::make_unique<JsonUserDefaults>("quorell")),
      watcher_(std::make_unique<PollingDescriptorWatcher>(mainQueue)),
      keychain_(makeSystemKeychain(mainQueue, pairedDeviceItems())),
      advertiser_(makeAvahiAdvertiser()),
      keyPoster_(makeSessionKeyEventPoster(session_, {mainQueue, *watcher_, *defaults_},
                                           std::move(showKeyHelp))),
      workspace_(makeSessionWorkspace(session_, {mainQueue, *watcher_, *defaults_})),
      audio_(std::make_unique<PulseAudioSystem>()),
      installRunner_(std::make_unique<CommandRunner>(CommandRunner::pkexec())),
      loginItem_(std::make_unique<AutostartEntry>(AutostartEntry::forThisProgram())),
      channels_(std::make_unique<L2capChannelPublisher>()),
      bluetooth_(std::make_unique<BluezBluetooth>(mainQueue, *watcher_, *channels_)) {
  // Before anything reads the settings: the model built next starts from the imported choices.
  const std::filesystem::path directory = defaults_->path().parent_path();
  // The reader looks in the folder that holds the current settings file. It captures `directory`
  // by reference, so it may only run during this call.
  FormerSettings::migrate(*defaults_, [&directory] { return FormerSettings::readFrom(directory); });
}

// Defined here because the header only forward-declares several of the owned types, and unique_ptr
// needs them complete to delete them.
ReceiverServices::~ReceiverServices() = default;

// Kept out of the header, as is `privilegedRunner`, since converting to the base class needs the
// complete derived type.
UserDefaults& ReceiverServices::defaults() { return *defaults_; }

SessionServices ReceiverServices::sessionServices() { return {mainQueue_, *watcher_, *defaults_}; }

PrivilegedRunner& ReceiverServices::privilegedRunner() { return *installRunner_; }

// The caller owns the monitor, which works on the queue and watcher held here, so it should be
// dropped before these services are.
std::unique_ptr<LogindSleepMonitor> ReceiverServices::watchSleep(std::function<void()> willSleep,
                                                                 std::function<void()> didWake) {
  return std::make_unique<LogindSleepMonitor>(mainQueue_, *watcher_, std::move(willSleep),
                                              std::move(didWake));
}

// The port, computer name and resources directory are looked up afresh on each call, whereas the
// services are the same objects every time.
ModelEnvironment ReceiverServices::environment() {
  ModelEnvironment env{mainQueue_, SystemClock::instance(), *keychain_, *defaults_, *keyPoster_,
                          *workspace_};
  env.advertiser = advertiser_.get();
  // A function rather than a list, so the addresses are read whenever the model asks and not
  // frozen at start.
  env.interfaces = [] { return ipv4Interfaces(); };
  env.computerName = computerName();
  env.httpPort = httpPortFromEnvironment();
  env.audio = audio_.get();
  // One object plays both roles, as the audio system and as the sound server.
  env.soundServer = audio_.get();
  env.outputEngines = PulseOutputEngine::factory();
  env.captureUnits = PulseCaptureUnit::factory();
  env.installRunner = installRunner_.get();
  env.bluetooth = bluetooth_.get();
  env.descriptorWatcher = watcher_.get();
  env.installPaths.resources =
      findResourcesDirectory(std::string(VirtualMicDriver::kPulseResource));
  env.applicationIdentity = &systemApplicationIdentity();
  env.processID = currentProcessID();
  env.loginItem = loginItem_.get();
  return env;
}

}  // namespace quorell
