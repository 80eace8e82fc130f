#include "ui/tray_texts.hpp"

#include "ui/menu_panel_view_model.hpp"

namespace quorell {

std::string TrayTexts::tooltip(bool isRunning, const std::optional<LinkKind>& link) {
  // Reception is judged first, so a link still present while it is off is not mentioned.
  if (!isRunning) return "Quorell — приём выключен";
  if (!link) return "Quorell — приём включён, ждёт часы";
  return "Quorell — приём включён, на связи через " + MenuPanelViewModel::medium(*link);
}

std::vector<TrayMenuEntry> TrayTexts::menu(bool introDone) {
  std::vector<TrayMenuEntry> entries{{kOpenPanel, TrayMenuAction::openPanel}};
  if (!introDone) entries.push_back({kContinueIntro, TrayMenuAction::continueIntro});
  entries.push_back({MenuPanelViewModel::kSettings, TrayMenuAction::openSettings});
  entries.push_back({MenuPanelViewModel::kQuit, TrayMenuAction::quit});
  return entries;
}

}  // namespace quorell
