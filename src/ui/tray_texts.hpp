// What the tray icon says without being opened: its tooltip (reception and the link, so a
// glance at the icon answers "does the computer hear the watch?") and its right-click menu.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "link/link_kind.hpp"

namespace quorell {

enum class TrayMenuAction { openPanel, openSettings, quit };

struct TrayMenuEntry {
  std::string title;
  TrayMenuAction action = TrayMenuAction::openPanel;
  bool operator==(const TrayMenuEntry&) const = default;
};

class TrayTexts {
 public:
  static constexpr const char* kOpenPanel = "Открыть Quorell";

  static std::string tooltip(bool isRunning, const std::optional<LinkKind>& link);
  // Top to bottom.
  static std::vector<TrayMenuEntry> menu();
};

}  // namespace quorell
