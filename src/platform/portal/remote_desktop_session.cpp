// Every portal call returns at once with the path of a request object; the real outcome comes
// later as a Response signal there (after the user answered the dialog, for Start). Only the
// portal's own connection is listened to, so no other client on the bus can answer for it.
#include "platform/portal/remote_desktop_session.hpp"

#include <chrono>
#include <utility>

#include "platform/portal/portal_paths.hpp"

namespace quorell {
namespace {

constexpr const char* kBusDaemon = "org.freedesktop.DBus";
constexpr const char* kBusDaemonPath = "/org/freedesktop/DBus";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
// Asks the portal to keep the grant until it is revoked, handing out restore tokens.
constexpr uint32_t kPersistUntilRevoked = 2;
// The portal may have to be started by the bus first.
constexpr auto kSetupTimeout = std::chrono::seconds(5);
// An input call unanswered this long counts as refused: the keys behind it would otherwise
// wait for ever.
constexpr auto kInputTimeout = std::chrono::seconds(3);

// The values go between the quotes unescaped, so none of them may contain a quote. createSession()
// checks the session path for this before it builds a rule from it.
std::string signalRule(const std::string& sender, const std::string& path,
                       const std::string& interface, const std::string& member) {
  return "type='signal',sender='" + sender + "',path='" + path + "',interface='" + interface +
         "',member='" + member + "'";
}

// Request responses: 0 granted, 1 cancelled by the user, 2 ended some other way.
constexpr uint32_t kResponseCancelled = 1;

std::string responseText(uint32_t response) {
  return " (response " + std::to_string(response) + ")";
}

// Accepts a handle sent either as a plain string or as an object path. Any other type gives
// nullopt, which createSession() treats as a failed request.
std::optional<std::string> textOrPath(const sdbus::Variant& value) {
  if (value.containsValueOfType<std::string>()) return value.get<std::string>();
  if (value.containsValueOfType<sdbus::ObjectPath>()) return value.get<sdbus::ObjectPath>();
  return std::nullopt;
}

}  // namespace

RemoteDesktopSession::RemoteDesktopSession(MainQueue& mainQueue, UserDefaults& defaults,
                                           uint32_t neededDevices)
    : mainQueue_(mainQueue),
      defaults_(defaults),
      neededDevices_(neededDevices),
      input_([this](const PortalInputQueue::Call& call,
                    std::function<void(PortalInputQueue::Answer)> answered) {
        sendInput(call, std::move(answered));
      }) {
  input_.onKeyFailure = [this](const std::string& error) { inputRefused(error); };
}

RemoteDesktopSession::~RemoteDesktopSession() { *alive_ = false; }

std::unique_ptr<RemoteDesktopSession> RemoteDesktopSession::open(
    MainQueue& mainQueue, DescriptorWatcher& watcher, UserDefaults& defaults,
    uint32_t neededDevices, std::optional<std::string> busAddress) {
  std::unique_ptr<RemoteDesktopSession> session(
      new RemoteDesktopSession(mainQueue, defaults, neededDevices));
  try {
    session->connection_ = busAddress ? sdbus::createSessionBusConnectionWithAddress(*busAddress)
                                      : sdbus::createSessionBusConnection();
    session->portal_ =
        sdbus_compat::createProxy(*session->connection_, kPortalBusName, kPortalObjectPath);
    sdbus::Variant available;
    session->portal_->callMethod("Get")
        .onInterface(kProperties)
        .withTimeout(kSetupTimeout)
        .withArguments(std::string(kRemoteDesktopInterface), std::string("AvailableDeviceTypes"))
        .storeResultsTo(available);
    if (!available.containsValueOfType<uint32_t>() ||
        (available.get<uint32_t>() & neededDevices) != neededDevices) {
      return nullptr;
    }
    if (!session->resolvePortal()) return nullptr;
    RemoteDesktopSession* self = session.get();
    session->ownerMatch_ = sdbus_compat::addMatch(*session->connection_,
        signalRule(kBusDaemon, kBusDaemonPath, kBusDaemon, "NameOwnerChanged") + ",arg0='" +
            kPortalBusName + "'",
        [self](sdbus_compat::Message& message) { self->ownerChanged(message); });
    session->pump_ = std::make_unique<BusPump>(*session->connection_, watcher, mainQueue,
                                               [self] { self->lost(); });
  } catch (const sdbus::Error&) {
    return nullptr;
  }
  return session;
}

bool RemoteDesktopSession::resolvePortal() {
  // Asking the portal itself first lets the bus start it; its version decides which options
  // it understands.
  sdbus::Variant version;
  portal_->callMethod("Get")
      .onInterface(kProperties)
      .withTimeout(kSetupTimeout)
      .withArguments(std::string(kRemoteDesktopInterface), std::string("version"))
      .storeResultsTo(version);
  if (!version.containsValueOfType<uint32_t>()) return false;
  version_ = version.get<uint32_t>();
  auto daemon = sdbus_compat::createProxy(*connection_, kBusDaemon, kBusDaemonPath);
  daemon->callMethod("GetNameOwner")
      .onInterface(kBusDaemon)
      .withTimeout(kSetupTimeout)
      .withArguments(std::string(kPortalBusName))
      .storeResultsTo(portalOwner_);
  return !portalOwner_.empty();
}

void RemoteDesktopSession::start() {
  if (phase_ != Phase::idle || connectionLost_) return;
  try {
    // The portal may have gone and left its name free meanwhile.
    if (portalOwner_.empty() && !resolvePortal()) return;
    refusal_.reset();
    ++generation_;
    phase_ = Phase::creating;
    createSession();
  } catch (const sdbus::Error&) {
    drop(false);
  }
}

template <typename... Arguments>
void RemoteDesktopSession::request(const std::string& method, const std::string& token,
                                   Answer answer, const Arguments&... arguments) {
  follow(portalRequestPath(connection_->getUniqueName(), token));
  answer_ = std::move(answer);
  portal_->callMethodAsync(method)
      .onInterface(kRemoteDesktopInterface)
      .withArguments(arguments...)
      .uponReplyInvoke([this, method, generation = generation_](sdbus_compat::ReplyError error,
                                                                sdbus::ObjectPath handle) {
        if (generation != generation_ || !answer_) return;
        if (error) {
          refusal_ = "the desktop portal answered " + method + " with " + error->getName();
          drop(true);
        } else if (handle != requestPath_) {
          // Portals before version 0.9 chose the path themselves.
          follow(handle);
        }
      });
  kick();
}

void RemoteDesktopSession::follow(const std::string& requestPath) {
  retire(std::move(requestMatch_));
  requestPath_ = requestPath;
  requestMatch_ = sdbus_compat::addMatch(*connection_,
      signalRule(portalOwner_, requestPath_, kPortalRequestInterface, "Response"),
      [this](sdbus_compat::Message& message) { responded(message); });
}

void RemoteDesktopSession::createSession() {
  const std::string token = nextToken();
  Options options{{"handle_token", sdbus::Variant(token)},
                  {"session_handle_token", sdbus::Variant(nextToken())}};
  request(
      "CreateSession", token,
      [this](uint32_t response, const Options& results) {
        auto handle = results.count("session_handle") ? textOrPath(results.at("session_handle"))
                                                      : std::nullopt;
        if (response != 0 || !handle || !isPortalSessionPath(*handle)) {
          refusal_ = "the desktop portal made no session" + responseText(response);
          return drop(false);
        }
        sessionPath_ = *handle;
        closedMatch_ = sdbus_compat::addMatch(*connection_,
            signalRule(portalOwner_, sessionPath_, kPortalSessionInterface, "Closed"),
            [this](sdbus_compat::Message& message) { sessionClosed(message); });
        phase_ = Phase::selecting;
        selectDevices();
      },
      options);
}

void RemoteDesktopSession::selectDevices() {
  const std::string token = nextToken();
  Options options{{"handle_token", sdbus::Variant(token)},
                  {"types", sdbus::Variant(neededDevices_)}};
  if (version_ >= 2) {
    options["persist_mode"] = sdbus::Variant(kPersistUntilRevoked);
    const auto restoreToken = defaults_.text(kRemoteDesktopRestoreTokenKey);
    if (restoreToken && !restoreToken->empty()) {
      options["restore_token"] = sdbus::Variant(*restoreToken);
    }
  }
  request(
      "SelectDevices", token,
      [this](uint32_t response, const Options&) {
        if (response != 0) {
          refusal_ = "the desktop portal took no devices" + responseText(response);
          return drop(true);
        }
        phase_ = Phase::starting;
        startSession();
      },
      sdbus::ObjectPath(sessionPath_), options);
}

void RemoteDesktopSession::startSession() {
  const std::string token = nextToken();
  Options options{{"handle_token", sdbus::Variant(token)}};
  request(
      "Start", token,
      [this](uint32_t response, const Options& results) {
        if (response != 0) {
          refusal_ = response == kResponseCancelled
                         ? std::string("the desktop's remote-control dialog was cancelled")
                         : "the desktop portal did not start the session" + responseText(response);
          return drop(true);
        }
        if (version_ >= 2) {
          // The token just sent is spent whatever happens; only the new one restores.
          auto it = results.find("restore_token");
          if (it != results.end() && it->second.containsValueOfType<std::string>() &&
              !it->second.get<std::string>().empty()) {
            defaults_.setText(kRemoteDesktopRestoreTokenKey, it->second.get<std::string>());
          } else {
            defaults_.remove(kRemoteDesktopRestoreTokenKey);
          }
        }
        auto devices = results.find("devices");
        const uint32_t granted =
            devices != results.end() && devices->second.containsValueOfType<uint32_t>()
                ? devices->second.get<uint32_t>()
                : 0;
        if ((granted & neededDevices_) != neededDevices_) {
          refusal_ = "the desktop granted remote control without both keyboard and pointer";
          return drop(true);
        }
        phase_ = Phase::started;
        readyChanged();
      },
      sdbus::ObjectPath(sessionPath_), std::string(), options);
}

void RemoteDesktopSession::responded(sdbus_compat::Message& message) {
  if (!answer_ || message.getSender() != portalOwner_ || message.getPath() != requestPath_ ||
      message.getInterfaceName() != kPortalRequestInterface ||
      message.getMemberName() != "Response") {
    return;
  }
  uint32_t response = 2;
  Options results;
  try {
    message >> response >> results;
  } catch (const sdbus::Error&) {
    response = 2;
    results.clear();
  }
  auto answer = std::move(answer_);
  answer_ = nullptr;
  retire(std::move(requestMatch_));
  requestPath_.clear();
  try {
    answer(response, results);
  } catch (const sdbus::Error&) {
    drop(true);
  }
}

void RemoteDesktopSession::sessionClosed(sdbus_compat::Message& message) {
  if (sessionPath_.empty() || message.getSender() != portalOwner_ ||
      message.getPath() != sessionPath_ || message.getInterfaceName() != kPortalSessionInterface ||
      message.getMemberName() != "Closed") {
    return;
  }
  refusal_ = "the desktop ended the remote-control session";
  drop(false);
}

void RemoteDesktopSession::ownerChanged(sdbus_compat::Message& message) {
  if (message.getSender() != kBusDaemon) return;
  std::string name, oldOwner, newOwner;
  try {
    message >> name >> oldOwner >> newOwner;
  } catch (const sdbus::Error&) {
    return;
  }
  if (name != kPortalBusName || newOwner == portalOwner_) return;
  // A portal that went away took its sessions along.
  if (phase_ != Phase::idle) refusal_ = "the desktop portal quit";
  drop(false);
  portalOwner_ = newOwner;
}

void RemoteDesktopSession::drop(bool closeAtPortal) {
  const bool wasReady = ready();
  const bool wasStarting = starting();
  ++generation_;
  phase_ = Phase::idle;
  answer_ = nullptr;
  retire(std::move(requestMatch_));
  retire(std::move(closedMatch_));
  requestPath_.clear();
  if (closeAtPortal && !sessionPath_.empty() && !connectionLost_) {
    try {
      auto session = sdbus_compat::createProxy(*connection_, kPortalBusName, sessionPath_);
      session->callMethod("Close").onInterface(kPortalSessionInterface).dontExpectReply();
      kick();
    } catch (const sdbus::Error&) {
      // Leaving the bus closes it too.
    }
  }
  sessionPath_.clear();
  input_.clear();
  // An attempt that ended without a session is an answer too: the user refused, or the portal.
  if (wasReady || wasStarting) readyChanged();
}

void RemoteDesktopSession::lost() {
  if (phase_ != Phase::idle) refusal_ = "the session bus connection was lost";
  connectionLost_ = true;
  drop(false);
}

void RemoteDesktopSession::readyChanged() {
  // The task holds just a weak reference to alive_, so it does nothing if the session is destroyed
  // before its turn comes. onReadyChange is looked up when the task runs, not when it is posted.
  mainQueue_.post([this, alive = std::weak_ptr<bool>(alive_)] {
    if (alive.lock() && onReadyChange) onReadyChange();
  });
}

void RemoteDesktopSession::retire(sdbus::Slot slot) {
  if (!slot) return;
  // Its handler may be the one running now; it goes once that has returned.
  retired_.push_back(std::move(slot));
  // One task clears all slots retired so far; the tasks posted for the others then find an empty
  // list, which is harmless.
  mainQueue_.post([this, alive = std::weak_ptr<bool>(alive_)] {
    if (alive.lock()) retired_.clear();
  });
}

// The counter runs on across attempts, so a request path is not reused within this object's
// lifetime and a late Response cannot be taken for a new one.
std::string RemoteDesktopSession::nextToken() { return "quorell" + std::to_string(++tokens_); }

void RemoteDesktopSession::kick() {
  // open() builds the pump last, so until then there is none to kick.
  if (pump_) pump_->kick();
}

void RemoteDesktopSession::notifyKeycode(int32_t evdevCode, bool pressed) {
  if (ready()) input_.push(PortalInputQueue::key(evdevCode, pressed));
}

void RemoteDesktopSession::notifyAxis(double dx, double dy, bool finish,
                                      std::function<void()> refused) {
  if (ready()) input_.push(PortalInputQueue::axis(dx, dy, finish), std::move(refused));
}

void RemoteDesktopSession::notifyAxisDiscrete(int32_t verticalSteps) {
  if (ready()) input_.push(PortalInputQueue::axisDiscrete(verticalSteps));
}

void RemoteDesktopSession::sendInput(const PortalInputQueue::Call& call,
                                     std::function<void(PortalInputQueue::Answer)> answered) {
  const sdbus::ObjectPath session(sessionPath_);
  auto reply = [alive = std::weak_ptr<bool>(alive_),
                answered = std::move(answered)](sdbus_compat::ReplyError error) {
    if (!alive.lock()) return;
    answered(error ? PortalInputQueue::Answer(error->getName()) : std::nullopt);
  };
  try {
    auto method = [&](const char* name) {
      return portal_->callMethodAsync(name)
          .onInterface(kRemoteDesktopInterface)
          .withTimeout(kInputTimeout);
    };
    switch (call.kind) {
      case PortalInputQueue::Kind::key:
        method("NotifyKeyboardKeycode")
            .withArguments(session, Options{}, call.code,
                           static_cast<uint32_t>(call.pressed ? 1 : 0))
            .uponReplyInvoke(std::move(reply));
        break;
      case PortalInputQueue::Kind::axis:
        method("NotifyPointerAxis")
            .withArguments(session, Options{{"finish", sdbus::Variant(call.finish)}}, call.dx,
                           call.dy)
            .uponReplyInvoke(std::move(reply));
        break;
      case PortalInputQueue::Kind::axisDiscrete:
        method("NotifyPointerAxisDiscrete")
            .withArguments(session, Options{}, static_cast<uint32_t>(0), call.steps)
            .uponReplyInvoke(std::move(reply));
        break;
    }
    kick();
  } catch (const sdbus::Error&) {
    // The connection is gone; the session goes with it on a later turn, never from inside the
    // queue's own call.
    mainQueue_.post([this, alive = std::weak_ptr<bool>(alive_)] {
      if (alive.lock()) lost();
    });
  }
}

void RemoteDesktopSession::inputRefused(const std::string& error) {
  refusal_ = "the desktop portal refused a key press (" + error + ")";
  drop(true);
}

}  // namespace quorell
