// One remote-desktop session with the desktop portal over its own bus connection: creating,
// choosing the devices and starting it (the user's consent), its end, and the input calls.
#pragma once

#include <sdbus-c++/sdbus-c++.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dbus/bus_pump.hpp"
#include "platform/descriptor_watcher.hpp"
#include "platform/main_queue.hpp"
#include "platform/portal/portal_input_queue.hpp"
#include "platform/user_defaults.hpp"

namespace quorell {

// Main thread only.
class RemoteDesktopSession {
 public:
  // nullptr when the bus cannot be reached or the portal has no remote-desktop interface
  // offering every type in `neededDevices`.
  static std::unique_ptr<RemoteDesktopSession> open(MainQueue& mainQueue,
                                                    DescriptorWatcher& watcher,
                                                    UserDefaults& defaults, uint32_t neededDevices,
                                                    std::optional<std::string> busAddress);
  ~RemoteDesktopSession();
  RemoteDesktopSession(const RemoteDesktopSession&) = delete;
  RemoteDesktopSession& operator=(const RemoteDesktopSession&) = delete;

  // Whether a session runs with all the needed devices granted.
  bool ready() const { return phase_ == Phase::started; }
  bool starting() const { return phase_ != Phase::idle && phase_ != Phase::started; }
  // Asks the portal for a session unless one runs or is being started (or the bus is gone).
  void start();

  // Why the last attempt or session ended without (or lost) the grant, in a few English words
  // for a status line; nullopt while none ended so since the last start().
  const std::optional<std::string>& refusal() const { return refusal_; }

  // Input, sent only while ready(), in order and one call at a time. Axis values are pixels
  // with positive dy scrolling down; `refused` runs if the portal turns the call down. A key
  // the portal turns down ends the session (with every key that went down let up again).
  void notifyKeycode(int32_t evdevCode, bool pressed);
  void notifyAxis(double dx, double dy, bool finish, std::function<void()> refused);
  void notifyAxisDiscrete(int32_t verticalSteps);

  // Runs on a later turn of the main queue after ready() changed (the session started or
  // ended) or an attempt to start one ended without it, so the handler may destroy the session.
  std::function<void()> onReadyChange;

 private:
  enum class Phase { idle, creating, selecting, starting, started };
  using Options = std::map<std::string, sdbus::Variant>;
  using Answer = std::function<void(uint32_t response, const Options& results)>;

  RemoteDesktopSession(MainQueue& mainQueue, UserDefaults& defaults, uint32_t neededDevices);

  void createSession();
  void selectDevices();
  void startSession();
  // Calls `method`, one of the portal's requests, after subscribing to its Response at the
  // path `token` names; `answer` runs once with the portal's verdict.
  template <typename... Arguments>
  void request(const std::string& method, const std::string& token, Answer answer,
               const Arguments&... arguments);
  void follow(const std::string& requestPath);
  bool resolvePortal();
  void readyChanged();
  void responded(sdbus_compat::Message& message);
  void sessionClosed(sdbus_compat::Message& message);
  void ownerChanged(sdbus_compat::Message& message);
  // Ends the attempt or the session in progress; `closeAtPortal` asks the portal to close a
  // session it still holds.
  void drop(bool closeAtPortal);
  void lost();
  void retire(sdbus::Slot slot);
  std::string nextToken();
  void kick();
  void sendInput(const PortalInputQueue::Call& call,
                 std::function<void(PortalInputQueue::Answer)> answered);
  void inputRefused(const std::string& error);

  MainQueue& mainQueue_;
  UserDefaults& defaults_;
  const uint32_t neededDevices_;
  PortalInputQueue input_;
  std::optional<std::string> refusal_;
  uint32_t version_ = 1;
  Phase phase_ = Phase::idle;
  bool connectionLost_ = false;
  uint64_t tokens_ = 0;
  // Each attempt and session has its own number, so late replies to an earlier one are
  // recognised and ignored.
  uint64_t generation_ = 0;
  std::string portalOwner_;
  std::string sessionPath_;
  std::string requestPath_;
  Answer answer_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  // Declared in the order they must be built; they go in reverse.
  std::unique_ptr<sdbus::IConnection> connection_;
  std::unique_ptr<BusPump> pump_;
  std::unique_ptr<sdbus::IProxy> portal_;
  sdbus::Slot ownerMatch_;
  sdbus::Slot requestMatch_;
  sdbus::Slot closedMatch_;
  // Matches whose handler may still be running: they go on a later turn of the queue.
  std::vector<sdbus::Slot> retired_;
};

}  // namespace quorell
