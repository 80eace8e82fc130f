// Whether this program starts by itself when the user logs in.
#pragma once

#include <optional>
#include <string>

namespace quorell {

class LoginItem {
 public:
  virtual ~LoginItem() = default;
  // The program is registered and the session will start it.
  virtual bool isEnabled() const = 0;
  // Each gives nullopt when done, else a description of what went wrong for the user.
  virtual std::optional<std::string> registerItem() = 0;
  virtual std::optional<std::string> unregisterItem() = 0;
};

}  // namespace quorell
