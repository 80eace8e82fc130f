// The pairing prompt as a desktop notification, through the notification server that owns
// org.freedesktop.Notifications on the session bus.
#pragma once

#include <sdbus-c++/sdbus-c++.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dbus/bus_name_owner.hpp"
#include "platform/dbus/bus_pump.hpp"
#include "platform/descriptor_watcher.hpp"
#include "platform/main_queue.hpp"
#include "platform/prompt_notifier.hpp"

namespace quorell {

// Main thread only.
class DesktopNotifier final : public PromptNotifier {
 public:
  // nullptr when the bus cannot be reached, or no notification server with buttons on its
  // notices answers on it within two seconds (this runs while the application starts).
  static std::unique_ptr<DesktopNotifier> open(MainQueue& mainQueue, DescriptorWatcher& watcher,
                                               std::optional<std::string> busAddress = std::nullopt);
  ~DesktopNotifier() override;
  DesktopNotifier(const DesktopNotifier&) = delete;
  DesktopNotifier& operator=(const DesktopNotifier&) = delete;

  void show(const PromptNotice& notice, std::function<void(bool accept)> answer) override;
  void withdraw() override;

  // The server's id of the notice on screen, 0 for none; for tests, to know the server's
  // replies and signals have been read.
  uint32_t shownId() const { return shownId_; }

 private:
  explicit DesktopNotifier(MainQueue& mainQueue);

  // Brings the server in line with what is wanted: one Notify at a time, so a replacement
  // always names the id the server gave the notice before it.
  void sync();
  void notified(uint64_t generation, sdbus_compat::ReplyError error, uint32_t id);
  void actionInvoked(sdbus_compat::Message& message);
  void notificationClosed(sdbus_compat::Message& message);
  void close(uint32_t id);
  void failed(const std::string& what);
  void kick();

  MainQueue& mainQueue_;
  bool bodyMarkup_ = false;
  bool connectionLost_ = false;
  bool reportedFailure_ = false;

  // What should be on screen: the notice and its answer, numbered so that a reply or an
  // action for an earlier notice is told apart from the current one.
  std::optional<PromptNotice> wanted_;
  std::function<void(bool)> answer_;
  uint64_t generation_ = 0;
  bool dirty_ = false;
  bool notifyInFlight_ = false;
  // What the server shows: its id (0 for none) and the generation it shows.
  uint32_t shownId_ = 0;
  uint64_t shownGeneration_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  // Declared in the order they must be built; they go in reverse.
  std::unique_ptr<sdbus::IConnection> connection_;
  std::unique_ptr<BusPump> pump_;
  std::unique_ptr<sdbus::IProxy> server_;
  // Who owns the server's name: only its signals count.
  std::unique_ptr<BusNameOwner> serverOwner_;
  sdbus::Slot actionMatch_;
  sdbus::Slot closedMatch_;
};

// The body as the server shows it: `&`, `<` and `>` escaped where it reads markup.
std::string notificationBody(const std::string& body, bool markup);

}  // namespace quorell
