// The one place that knows which sdbus-c++ we build against (1.x from 1.2, or 2.x): the rest of
// the D-Bus code is written once, to the names here, and reads the same on either.
//
// What differs, and how it is hidden:
// - 2.x wraps names in explicit types (ServiceName, ObjectPath, InterfaceName, MemberName,
//   Error::Name): createProxy, createObject and createMethodCall here take plain strings, and
//   ServiceName / ErrorName name the type a call wants on either version.
// - 2.x has no finishRegistration and no per-member registration on objects (a whole vtable is
//   added per interface instead): Object keeps 1.x's registerMethod / registerProperty chain and
//   adds the collected vtables at finishRegistration.
// - 2.x hands out the message being processed by value, 1.x by pointer: currentMessage returns
//   something that tests and dereferences like the pointer on both.
// - 2.x's Message getters return `const char*` (null when absent), 1.x's std::string: Message
//   returns strings on both, so that `getSender() != kName` compares text and never pointers.
// - Reply handlers take `std::optional<Error>` in 2.x, `const Error*` in 1.x: ReplyError is
//   whichever, and `if (error)` / `error->getName()` read the same.
// - Match rules: 2.x's two-argument addMatch no longer returns its slot and hands the message by
//   value: addMatch here always returns the slot and passes a Message&.
// - Driving a connection: processPendingRequest became processPendingEvent, the relative poll
//   time-out is an optional in 1.x but microseconds::max() for "none" in 2.x, and 2.x adds a
//   second descriptor to watch (readable while messages wait in memory, for instance ones read
//   during a blocking call), which 1.x does not have.
#pragma once

#include <sdbus-c++/sdbus-c++.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#ifndef QUORELL_SDBUS_MAJOR
#error "QUORELL_SDBUS_MAJOR (the major version of sdbus-c++) comes from the build's configuration"
#endif

namespace quorell::sdbus_compat {

#if QUORELL_SDBUS_MAJOR == 1

using ServiceName = std::string;
using ErrorName = std::string;
using ReplyError = const sdbus::Error*;
using Message = sdbus::Message;
using Object = sdbus::IObject;

inline std::unique_ptr<sdbus::IProxy> createProxy(sdbus::IConnection& connection,
                                                  std::string service, std::string path) {
  return sdbus::createProxy(connection, std::move(service), std::move(path));
}

inline std::unique_ptr<Object> createObject(sdbus::IConnection& connection, std::string path) {
  return sdbus::createObject(connection, std::move(path));
}

inline void finishRegistration(sdbus::IProxy& proxy) { proxy.finishRegistration(); }

inline sdbus::MethodCall createMethodCall(sdbus::IProxy& proxy, const std::string& interface,
                                          const std::string& method) {
  return proxy.createMethodCall(interface, method);
}

// Null when no message is being processed.
inline const sdbus::Message* currentMessage(const sdbus::IProxy& proxy) {
  return proxy.getCurrentlyProcessedMessage();
}
inline const sdbus::Message* currentMessage(const Object& object) {
  return object.getCurrentlyProcessedMessage();
}

inline sdbus::Slot addMatch(sdbus::IConnection& connection, const std::string& rule,
                            std::function<void(Message&)> handler) {
  return connection.addMatch(rule, std::move(handler));
}

inline bool processPendingEvent(sdbus::IConnection& connection) {
  return connection.processPendingRequest();
}

// Until the connection's next deadline; none when nothing waits for one.
inline std::optional<std::chrono::microseconds> relativeTimeout(
    const sdbus::IConnection::PollData& poll) {
  return poll.getRelativeTimeout();
}

// The descriptor that is readable while messages wait in memory; 1.x has none.
inline std::optional<int> queuedMessagesDescriptor(const sdbus::IConnection::PollData&) {
  return std::nullopt;
}

#elif QUORELL_SDBUS_MAJOR == 2

using ServiceName = sdbus::ServiceName;
using ErrorName = sdbus::Error::Name;
using ReplyError = std::optional<sdbus::Error>;

// A received message whose header fields read as strings, empty when absent.
class Message {
 public:
  explicit Message(sdbus::Message message) : message_(std::move(message)) {}

  std::string getSender() const { return text(message_.getSender()); }
  std::string getPath() const { return text(message_.getPath()); }
  std::string getInterfaceName() const { return text(message_.getInterfaceName()); }
  std::string getMemberName() const { return text(message_.getMemberName()); }
  std::string getDestination() const { return text(message_.getDestination()); }
  bool isValid() const { return message_.isValid(); }

  template <typename T>
  Message& operator>>(T& value) {
    message_ >> value;
    return *this;
  }

 private:
  static std::string text(const char* value) { return value ? std::string(value) : std::string(); }

  sdbus::Message message_;
};

// The message being processed, tested and dereferenced as 1.x's pointer to it.
class CurrentMessage {
 public:
  explicit CurrentMessage(sdbus::Message message) : message_(std::move(message)) {}
  explicit operator bool() const { return message_.isValid(); }
  const Message* operator->() const { return &message_; }
  const Message& operator*() const { return message_; }

 private:
  Message message_;
};

// An exported object registered member by member, as on 1.x; the members of each interface
// become one vtable at finishRegistration.
class Object {
 public:
  explicit Object(std::unique_ptr<sdbus::IObject> object) : object_(std::move(object)) {}

  template <typename Item>
  class Registrar {
   public:
    Registrar(Object& owner, Item item) : owner_(owner), item_(std::move(item)) {}
    Registrar(const Registrar&) = delete;
    Registrar& operator=(const Registrar&) = delete;
    ~Registrar() { owner_.pending_[interface_].emplace_back(std::move(item_)); }

    Registrar& onInterface(std::string interface) {
      interface_ = std::move(interface);
      return *this;
    }
    template <typename... Names>
    Registrar& withInputParamNames(Names... names) {
      item_.withInputParamNames(std::move(names)...);
      return *this;
    }
    template <typename... Names>
    Registrar& withOutputParamNames(Names... names) {
      item_.withOutputParamNames(std::move(names)...);
      return *this;
    }
    template <typename Function>
    Registrar& implementedAs(Function&& callback) {
      item_.implementedAs(std::forward<Function>(callback));
      return *this;
    }
    template <typename Function>
    Registrar& withGetter(Function&& callback) {
      item_.withGetter(std::forward<Function>(callback));
      return *this;
    }

   private:
    Object& owner_;
    Item item_;
    std::string interface_;
  };

  Registrar<sdbus::MethodVTableItem> registerMethod(std::string name) {
    return {*this, sdbus::registerMethod(std::move(name))};
  }
  Registrar<sdbus::PropertyVTableItem> registerProperty(std::string name) {
    return {*this, sdbus::registerProperty(std::move(name))};
  }
  void addObjectManager() { object_->addObjectManager(); }
  void finishRegistration() {
    auto pending = std::exchange(pending_, {});
    for (auto& [interface, items] : pending) {
      object_->addVTable(sdbus::InterfaceName(interface), std::move(items));
    }
  }
  sdbus::IObject& object() { return *object_; }
  const sdbus::IObject& object() const { return *object_; }

 private:
  std::unique_ptr<sdbus::IObject> object_;
  std::map<std::string, std::vector<sdbus::VTableItem> > pending_;
};

inline std::unique_ptr<sdbus::IProxy> createProxy(sdbus::IConnection& connection,
                                                  std::string service, std::string path) {
  return sdbus::createProxy(connection, sdbus::ServiceName(std::move(service)),
                            sdbus::ObjectPath(std::move(path)));
}

inline std::unique_ptr<Object> createObject(sdbus::IConnection& connection, std::string path) {
  return std::make_unique<Object>(
      sdbus::createObject(connection, sdbus::ObjectPath(std::move(path))));
}

// Signal handlers take effect as they are added.
inline void finishRegistration(sdbus::IProxy&) {}

inline sdbus::MethodCall createMethodCall(sdbus::IProxy& proxy, const std::string& interface,
                                          const std::string& method) {
  return proxy.createMethodCall(sdbus::InterfaceName(interface), sdbus::MethodName(method));
}

inline CurrentMessage currentMessage(const sdbus::IProxy& proxy) {
  return CurrentMessage(proxy.getCurrentlyProcessedMessage());
}
inline CurrentMessage currentMessage(const Object& object) {
  return CurrentMessage(object.object().getCurrentlyProcessedMessage());
}

inline sdbus::Slot addMatch(sdbus::IConnection& connection, const std::string& rule,
                            std::function<void(Message&)> handler) {
  return connection.addMatch(
      rule,
      [handler = std::move(handler)](sdbus::Message message) {
        Message received(std::move(message));
        handler(received);
      },
      sdbus::return_slot);
}

inline bool processPendingEvent(sdbus::IConnection& connection) {
  return connection.processPendingEvent();
}

inline std::optional<std::chrono::microseconds> relativeTimeout(
    const sdbus::IConnection::PollData& poll) {
  const auto timeout = poll.getRelativeTimeout();
  if (timeout == std::chrono::microseconds::max()) return std::nullopt;
  return timeout;
}

// Processing every pending event clears it.
inline std::optional<int> queuedMessagesDescriptor(const sdbus::IConnection::PollData& poll) {
  return poll.eventFd;
}

#else
#error "sdbus-c++ 1.x (from 1.2) or 2.x is needed"
#endif

}  // namespace quorell::sdbus_compat
