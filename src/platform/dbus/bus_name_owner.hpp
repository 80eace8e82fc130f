// Who owns a well-known name on a bus, kept current from the bus daemon's NameOwnerChanged.
// Messages from a desktop component are believed only when they come from the unique name that
// owns the component's well-known name right now.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/dbus/sdbus_compat.hpp"

namespace quorell {

class BusNameOwner {
 public:
  // `changed` runs (inside the connection's processing) with the new owner, "" when none.
  BusNameOwner(sdbus::IConnection& connection, std::string name,
               std::function<void(const std::string& owner)> changed);
  BusNameOwner(const BusNameOwner&) = delete;
  BusNameOwner& operator=(const BusNameOwner&) = delete;

  // The owner's unique name, "" when the name has none.
  const std::string& owner() const { return owner_; }
  bool isOwner(const std::string& sender) const { return !owner_.empty() && sender == owner_; }

 private:
  std::string name_;
  std::string owner_;
  std::function<void(const std::string&)> changed_;
  std::unique_ptr<sdbus::IProxy> daemon_;
};

}  // namespace quorell
