/*
 * Builds the tray icon's tooltip and right-click menu, sharing wording with the menu panel.
 */
#include "ui/tray_texts.hpp"

#include "ui/menu_panel_view_model.hpp"

namespace quorell {

std::string TrayTexts::tooltip(bool isRunning, const std::optional<LinkKind>& link) {
  // Reception is judged first, so a link still present while it is off is not mentioned.
  if (!isRunning) return "Quorell — приём выключен";
  if (!link) return "Quorell — приём включён, ждёт часы";
  return "Quorell — приём включён, на связи через " + MenuPanelViewModel::medium(*link);
}

std::vector<TrayMenuEntry> TrayTexts::menu() {
  return {{kOpenPanel, TrayMenuAction::openPanel},
          {MenuPanelViewModel::kSettings, TrayMenuAction::openSettings},
          {MenuPanelViewModel::kQuit, TrayMenuAction::quit}};
}

}  // namespace quorell
