// What the tray icon says without being opened: its tooltip (reception and the link, so a
// glance at the icon answers "does the computer hear the watch?") and its right-click menu.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "link/link_kind.hpp"

namespace quorell {

enum class TrayMenuAction { openPanel, continueIntro, openSettings, quit };

struct TrayMenuEntry {
  std::string title;
  TrayMenuAction action = TrayMenuAction::openPanel;
  bool operator==(const TrayMenuEntry&) const = default;
};

class TrayTexts {
 public:
  static constexpr const char* kOpenPanel = "Открыть Quorell";
  static constexpr const char* kContinueIntro = "Продолжить настройку…";

  static std::string tooltip(bool isRunning, const std::optional<LinkKind>& link);
  // Top to bottom; until the first-start introduction is done, it is offered under the panel.
  static std::vector<TrayMenuEntry> menu(bool introDone);
};

}  // namespace quorell
