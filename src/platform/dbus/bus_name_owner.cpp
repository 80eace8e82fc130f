#include "platform/dbus/bus_name_owner.hpp"

#include <chrono>

namespace quorell {
namespace {

constexpr const char* kBusDaemon = "org.freedesktop.DBus";
constexpr const char* kBusDaemonPath = "/org/freedesktop/DBus";

}  // namespace

BusNameOwner::BusNameOwner(sdbus::IConnection& connection, std::string name,
                           std::function<void(const std::string&)> changed)
    : name_(std::move(name)), changed_(std::move(changed)) {
  daemon_ = sdbus_compat::createProxy(connection, kBusDaemon, kBusDaemonPath);
  daemon_->uponSignal("NameOwnerChanged")
      .onInterface(kBusDaemon)
      .call([this](const std::string& name, const std::string&, const std::string& owner) {
        // Any client may send us a signal of this name directly; only the daemon's counts.
        const auto message = sdbus_compat::currentMessage(*daemon_);
        if (!message || message->getSender() != kBusDaemon || name != name_) return;
        if (owner == owner_) return;
        owner_ = owner;
        if (changed_) changed_(owner_);
      });
  sdbus_compat::finishRegistration(*daemon_);
  // Subscribed first, so an owner that comes between the two is heard of either way.
  try {
    std::string owner;
    daemon_->callMethod("GetNameOwner")
        .onInterface(kBusDaemon)
        .withTimeout(std::chrono::seconds(2))
        .withArguments(name_)
        .storeResultsTo(owner);
    owner_ = owner;
  } catch (const sdbus::Error&) {
    // org.freedesktop.DBus.Error.NameHasNoOwner: nobody yet.
  }
}

}  // namespace quorell
