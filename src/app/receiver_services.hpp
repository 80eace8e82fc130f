// The real system services a receiver runs on, built once for the windowed application and
// for the receiver without a window alike.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>

#include "model/app_model.hpp"
#include "app/session_desktop.hpp"
#include "platform/desktop_session.hpp"

namespace quorell {

class JsonUserDefaults;
class PulseAudioSystem;
class CommandRunner;
class SingleInstance;

// Makes this process the user's only receiver. Gives the guard to keep for as long as the
// receiver runs (null when none could be set up, which is said on `err`); or, when another
// receiver already runs, asks it to show itself and sets `exitCode` for this process to end with.
std::shared_ptr<SingleInstance> claimOnlyReceiver(std::ostream& out, std::ostream& err,
                                                  std::optional<int>& exitCode);
class PollingDescriptorWatcher;
class L2capChannelPublisher;
class BluezBluetooth;
class LogindSleepMonitor;

class ReceiverServices {
 public:
  // `showKeyHelp` runs (at most once a minute) when a remote command finds no way to post keys.
  ReceiverServices(MainQueue& mainQueue, std::function<void()> showKeyHelp);
  ~ReceiverServices();
  ReceiverServices(const ReceiverServices&) = delete;
  ReceiverServices& operator=(const ReceiverServices&) = delete;

  // The model's environment on these services and `mainQueue`.
  ModelEnvironment environment();
  KeyEventPoster& keyPoster() { return *keyPoster_; }
  Workspace& workspace() { return *workspace_; }
  // The kind of desktop session, as read at start.
  const DesktopSession& session() const { return session_; }
  UserDefaults& defaults();
  // What session-dependent parts are built on (the bus connections' watcher among them).
  SessionServices sessionServices();
  // Runs commands as root after the system's password prompt.
  PrivilegedRunner& privilegedRunner();
  // Calls `willSleep` before the system sleeps (which waits for it) and `didWake` after, on
  // the main queue, for as long as the returned object lives; without logind, never.
  std::unique_ptr<LogindSleepMonitor> watchSleep(std::function<void()> willSleep,
                                                 std::function<void()> didWake);

 private:
  MainQueue& mainQueue_;
  DesktopSession session_;
  std::unique_ptr<JsonUserDefaults> defaults_;
  // Sockets of Bluetooth channels and of bus connections (BlueZ, the desktop portal) are
  // watched here.
  std::unique_ptr<PollingDescriptorWatcher> watcher_;
  std::unique_ptr<Keychain> keychain_;
  std::unique_ptr<ServiceAdvertiser> advertiser_;
  std::unique_ptr<KeyEventPoster> keyPoster_;
  std::unique_ptr<Workspace> workspace_;
  // Without a sound server the receiver still runs; it plays nowhere and says so.
  std::unique_ptr<PulseAudioSystem> audio_;
  std::unique_ptr<CommandRunner> installRunner_;
  std::unique_ptr<LoginItem> loginItem_;
  std::unique_ptr<L2capChannelPublisher> channels_;
  std::unique_ptr<BluezBluetooth> bluetooth_;
};

}  // namespace quorell
