// Which of the tray icon's three pictures shows: it follows the link and reception.
#pragma once

#include <optional>
#include <string_view>

#include "link/link_kind.hpp"

namespace quorell {

enum class TraySymbol {
  watchWaves,  // a device reported its route in the last 3 s
  watch,       // receiving, no device
  watchSlash,  // reception off
};

class TraySymbols {
 public:
  static constexpr const char* kTooltip = "Quorell";
  static TraySymbol choose(bool isRunning, const std::optional<LinkKind>& link);
  // The icon's file name in resources/icons, without ".svg".
  static std::string_view iconName(TraySymbol symbol);
};

}  // namespace quorell
