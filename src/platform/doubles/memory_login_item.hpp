// A login item that only remembers its state, and can be told to fail.
#pragma once

#include "platform/login_item.hpp"

namespace quorell {

class MemoryLoginItem final : public LoginItem {
 public:
  bool isEnabled() const override { return enabled; }
  std::optional<std::string> registerItem() override { return change(true); }
  std::optional<std::string> unregisterItem() override { return change(false); }

  bool enabled = false;
  // While set, every change fails with this description and leaves `enabled` alone.
  std::optional<std::string> failure;
  int changes = 0;  // registrations and unregistrations asked for

 private:
  std::optional<std::string> change(bool enable) {
    ++changes;
    if (failure) return failure;
    enabled = enable;
    return std::nullopt;
  }
};

}  // namespace quorell
