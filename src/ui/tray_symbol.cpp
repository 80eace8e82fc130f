#include "ui/tray_symbol.hpp"

namespace quorell {

TraySymbol TraySymbols::choose(bool isRunning, const std::optional<LinkKind>& link) {
  // The link is judged first: a link only exists while receiving.
  if (link) return TraySymbol::watchWaves;
  return isRunning ? TraySymbol::watch : TraySymbol::watchSlash;
}

std::string_view TraySymbols::iconName(TraySymbol symbol) {
  switch (symbol) {
    case TraySymbol::watchWaves: return "quorell-watch-waves";
    case TraySymbol::watch: return "quorell-watch";
    case TraySymbol::watchSlash: return "quorell-watch-slash";
  }
  return "quorell-watch";
}

}  // namespace quorell
