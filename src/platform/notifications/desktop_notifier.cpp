// Any client on the session bus can send a signal named ActionInvoked, so answers count only
// from the connection that owns the server's name, and only for the notice shown now: a click
// on a notice that is being replaced must not answer the prompt that replaces it.
#include "platform/notifications/desktop_notifier.hpp"

#include <chrono>
#include <cstdio>
#include <map>
#include <utility>

namespace quorell {
namespace {

constexpr const char* kNotificationsName = "org.freedesktop.Notifications";
constexpr const char* kNotificationsPath = "/org/freedesktop/Notifications";
constexpr const char* kNotificationsInterface = "org.freedesktop.Notifications";
constexpr const char* kAppName = "Quorell";
constexpr const char* kAppIcon = "quorell";
constexpr const char* kDesktopEntry = "quorell";
// The server may have to be started by the bus first; past this the application starts
// without it rather than keep the user waiting.
constexpr auto kSetupTimeout = std::chrono::milliseconds(2000);
constexpr uint8_t kUrgencyCritical = 2;
// Never expires by itself: the prompt waits for the user.
constexpr int32_t kNeverExpires = 0;

std::string notificationSignalRule(const std::string& member) {
  // No sender in the rule: the sender is checked against the owner we follow, so that a
  // signal from anyone else is seen and refused rather than depend on the bus's matching.
  return std::string("type='signal',path='") + kNotificationsPath + "',interface='" +
         kNotificationsInterface + "',member='" + member + "'";
}

}  // namespace

std::string notificationBody(const std::string& body, bool markup) {
  if (!markup) return body;
  std::string escaped;
  escaped.reserve(body.size());
  for (char c : body) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

DesktopNotifier::DesktopNotifier(MainQueue& mainQueue) : mainQueue_(mainQueue) {}

DesktopNotifier::~DesktopNotifier() { *alive_ = false; }

std::unique_ptr<DesktopNotifier> DesktopNotifier::open(MainQueue& mainQueue,
                                                       DescriptorWatcher& watcher,
                                                       std::optional<std::string> busAddress) {
  std::unique_ptr<DesktopNotifier> notifier(new DesktopNotifier(mainQueue));
  try {
    notifier->connection_ = busAddress
                                ? sdbus::createSessionBusConnectionWithAddress(*busAddress)
                                : sdbus::createSessionBusConnection();
    notifier->server_ =
        sdbus_compat::createProxy(*notifier->connection_, kNotificationsName, kNotificationsPath);
    // Asked once: servers do not change what they can do while they run. Asking the server
    // itself first lets the bus start it.
    std::vector<std::string> capabilities;
    notifier->server_->callMethod("GetCapabilities")
        .onInterface(kNotificationsInterface)
        .withTimeout(kSetupTimeout)
        .storeResultsTo(capabilities);
    bool actions = false;
    for (const auto& capability : capabilities) {
      if (capability == "actions") actions = true;
      if (capability == "body-markup") notifier->bodyMarkup_ = true;
    }
    // Without buttons the notice could not be answered, and the window already says it all.
    if (!actions) return nullptr;
    DesktopNotifier* self = notifier.get();
    // A server that went away took its notices along; a new one knows none of our ids.
    notifier->serverOwner_ = std::make_unique<BusNameOwner>(
        *notifier->connection_, kNotificationsName,
        [self](const std::string&) { self->shownId_ = 0; });
    if (notifier->serverOwner_->owner().empty()) return nullptr;
    notifier->actionMatch_ = sdbus_compat::addMatch(*notifier->connection_,
        notificationSignalRule("ActionInvoked"),
        [self](sdbus_compat::Message& message) { self->actionInvoked(message); });
    notifier->closedMatch_ = sdbus_compat::addMatch(*notifier->connection_,
        notificationSignalRule("NotificationClosed"),
        [self](sdbus_compat::Message& message) { self->notificationClosed(message); });
    notifier->pump_ = std::make_unique<BusPump>(*notifier->connection_, watcher, mainQueue,
                                                [self] { self->connectionLost_ = true; });
  } catch (const sdbus::Error&) {
    return nullptr;
  }
  return notifier;
}

void DesktopNotifier::show(const PromptNotice& notice, std::function<void(bool)> answer) {
  wanted_ = notice;
  answer_ = std::move(answer);
  ++generation_;
  dirty_ = true;
  sync();
}

void DesktopNotifier::withdraw() {
  if (!wanted_ && !answer_ && !dirty_ && shownId_ == 0) return;
  wanted_.reset();
  answer_ = nullptr;
  ++generation_;
  dirty_ = true;
  sync();
}

void DesktopNotifier::sync() {
  if (!dirty_ || notifyInFlight_ || connectionLost_) return;
  dirty_ = false;
  if (!wanted_) {
    const uint32_t id = shownId_;
    shownId_ = 0;
    if (id != 0) close(id);
    return;
  }
  const std::vector<std::string> actions{kAcceptAction, "Подключить", kRefuseAction,
                                         "Отклонить"};
  const std::map<std::string, sdbus::Variant> hints{
      {"urgency", sdbus::Variant(kUrgencyCritical)},
      {"desktop-entry", sdbus::Variant(std::string(kDesktopEntry))},
      {"category", sdbus::Variant(std::string("device"))},
      // Stays in the server's list after a click, until we take it down.
      {"resident", sdbus::Variant(true)}};
  try {
    notifyInFlight_ = true;
    server_->callMethodAsync("Notify")
        .onInterface(kNotificationsInterface)
        .withArguments(std::string(kAppName), shownId_, std::string(kAppIcon), wanted_->summary,
                       notificationBody(wanted_->body, bodyMarkup_), actions, hints,
                       kNeverExpires)
        .uponReplyInvoke([this, generation = generation_, alive = std::weak_ptr<bool>(alive_)](
                             sdbus_compat::ReplyError error, uint32_t id) {
          if (alive.lock()) notified(generation, error, id);
        });
    kick();
  } catch (const sdbus::Error& error) {
    notifyInFlight_ = false;
    failed(error.getMessage());
  }
}

void DesktopNotifier::notified(uint64_t generation, sdbus_compat::ReplyError error, uint32_t id) {
  notifyInFlight_ = false;
  if (error) {
    // The window still asks; the notice is only a second way to answer.
    failed(error->getName() + ": " + error->getMessage());
  } else {
    shownId_ = id;
    shownGeneration_ = generation;
    // Withdrawn or replaced while the server was busy: the next round takes it down or
    // replaces it under this id.
    if (generation != generation_) dirty_ = true;
  }
  sync();
}

void DesktopNotifier::actionInvoked(sdbus_compat::Message& message) {
  if (!serverOwner_->isOwner(message.getSender())) return;
  uint32_t id = 0;
  std::string key;
  try {
    message >> id >> key;
  } catch (const sdbus::Error&) {
    return;
  }
  if (id == 0 || id != shownId_ || shownGeneration_ != generation_ || notifyInFlight_ ||
      !answer_) {
    return;
  }
  bool accept;
  if (key == kAcceptAction) {
    accept = true;
  } else if (key == kRefuseAction) {
    accept = false;
  } else {
    return;  // "default" (the notice itself clicked) and anything else answer nothing
  }
  auto answer = std::move(answer_);
  answer_ = nullptr;
  wanted_.reset();
  shownId_ = 0;
  // A resident notice stays after the click; it has done its work.
  close(id);
  mainQueue_.post([answer = std::move(answer), accept, alive = std::weak_ptr<bool>(alive_)] {
    if (alive.lock()) answer(accept);
  });
}

void DesktopNotifier::notificationClosed(sdbus_compat::Message& message) {
  if (!serverOwner_->isOwner(message.getSender())) return;
  uint32_t id = 0;
  try {
    message >> id;
  } catch (const sdbus::Error&) {
    return;
  }
  if (id == 0 || id != shownId_) return;
  // Dismissed: the window still asks, and the notice is not pushed back at the user.
  shownId_ = 0;
  if (shownGeneration_ == generation_ && !notifyInFlight_) {
    wanted_.reset();
    answer_ = nullptr;
    dirty_ = false;
  }
}

void DesktopNotifier::close(uint32_t id) {
  try {
    server_->callMethodAsync("CloseNotification")
        .onInterface(kNotificationsInterface)
        .withArguments(id)
        .uponReplyInvoke([](sdbus_compat::ReplyError) {});
    kick();
  } catch (const sdbus::Error& error) {
    failed(error.getMessage());
  }
}

void DesktopNotifier::failed(const std::string& what) {
  if (reportedFailure_) return;
  reportedFailure_ = true;
  std::fprintf(stderr, "quorell: the desktop notification failed: %s\n", what.c_str());
}

void DesktopNotifier::kick() {
  if (pump_) pump_->kick();
}

}  // namespace quorell
