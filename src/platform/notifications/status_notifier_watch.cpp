// A watcher says whether a host is there in its IsStatusNotifierHostRegistered property and
// announces a new host with StatusNotifierHostRegistered. Any client may send a signal of that
// name, so it counts only from the watcher's owner, and a watcher that leaves the bus takes its
// hosts along.
#include "platform/notifications/status_notifier_watch.hpp"

#include <chrono>
#include <utility>

namespace quorell {
namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";
constexpr const char* kHostProperty = "IsStatusNotifierHostRegistered";
// Asked while the application starts: a watcher that does not answer within this is taken for
// no tray now, and its later signals still count.
constexpr auto kFirstAnswerTimeout = std::chrono::milliseconds(1000);

}  // namespace

StatusNotifierWatch::StatusNotifierWatch(MainQueue& mainQueue, std::function<void(bool)> changed)
    : mainQueue_(mainQueue), changed_(std::move(changed)) {}

StatusNotifierWatch::~StatusNotifierWatch() { *alive_ = false; }

std::unique_ptr<StatusNotifierWatch> StatusNotifierWatch::open(
    MainQueue& mainQueue, DescriptorWatcher& watcher, std::function<void(bool)> changed,
    std::optional<std::string> busAddress) {
  std::unique_ptr<StatusNotifierWatch> watch(
      new StatusNotifierWatch(mainQueue, std::move(changed)));
  StatusNotifierWatch* self = watch.get();
  try {
    watch->connection_ = busAddress ? sdbus::createSessionBusConnectionWithAddress(*busAddress)
                                    : sdbus::createSessionBusConnection();
    watch->watcher_ = sdbus_compat::createProxy(*watch->connection_, kWatcherName, kWatcherPath);
    // No sender in the rule: the sender is checked against the owner followed below.
    watch->hostMatch_ = sdbus_compat::addMatch(*watch->connection_,
        std::string("type='signal',path='") + kWatcherPath + "',interface='" +
            kWatcherInterface + "'",
        [self](sdbus_compat::Message& message) { self->hostSignal(message); });
    watch->owner_ = std::make_unique<BusNameOwner>(
        *watch->connection_, kWatcherName, [self](const std::string& owner) {
          ++self->ownerGeneration_;
          if (owner.empty()) {
            self->set(false);
          } else {
            self->ask();
          }
        });
    if (!watch->owner_->owner().empty()) {
      try {
        sdbus::Variant value;
        watch->watcher_->callMethod("Get")
            .onInterface(kPropertiesInterface)
            .withTimeout(kFirstAnswerTimeout)
            .withArguments(std::string(kWatcherInterface), std::string(kHostProperty))
            .storeResultsTo(value);
        watch->present_ = value.get<bool>();
      } catch (const sdbus::Error&) {
        // Busy or not a real watcher: no tray for now; its signals may still tell otherwise.
      }
    }
    watch->pump_ = std::make_unique<BusPump>(*watch->connection_, watcher, mainQueue, [] {});
  } catch (const sdbus::Error&) {
    return nullptr;
  }
  return watch;
}

void StatusNotifierWatch::ask() {
  try {
    watcher_->callMethodAsync("Get")
        .onInterface(kPropertiesInterface)
        .withArguments(std::string(kWatcherInterface), std::string(kHostProperty))
        .uponReplyInvoke([this, generation = ownerGeneration_,
                          alive = std::weak_ptr<bool>(alive_)](sdbus_compat::ReplyError error,
                                                               sdbus::Variant value) {
          if (!alive.lock() || generation != ownerGeneration_ || error) return;
          try {
            set(value.get<bool>());
          } catch (const sdbus::Error&) {
            // Not a boolean: not a watcher to believe.
          }
        });
    if (pump_) pump_->kick();
  } catch (const sdbus::Error&) {
  }
}

void StatusNotifierWatch::hostSignal(sdbus_compat::Message& message) {
  if (!owner_ || !owner_->isOwner(message.getSender())) return;
  const std::string member = message.getMemberName();
  if (member == "StatusNotifierHostRegistered") {
    set(true);
  } else if (member == "StatusNotifierHostUnregistered") {
    ask();  // another host may remain
  }
}

void StatusNotifierWatch::set(bool present) {
  if (present == present_) return;
  present_ = present;
  // Through the main queue, never from inside the bus's processing, so that the listener may
  // do anything there (Qt's own icon talks to the bus too).
  mainQueue_.post([this, present, alive = std::weak_ptr<bool>(alive_)] {
    if (alive.lock() && changed_) changed_(present);
  });
}

}  // namespace quorell
