/*
 * Walks one table through both steps of picking the tray icon: reception and the link choose a
 * symbol, and that symbol gives the icon name. Without a link the waves are absent, and both links
 * tried here share one symbol.
 */
#include "ui/tray_symbol.hpp"

#include <gtest/gtest.h>

namespace quorell {
namespace {

TEST(TraySymbols, FollowReceptionAndTheLink) {
  struct Case {
    bool running;
    std::optional<LinkKind> link;
    TraySymbol symbol;
    std::string icon;
  };
  const std::vector<Case> cases = {
      {false, std::nullopt, TraySymbol::watchSlash, "quorell-watch-slash"},
      {true, std::nullopt, TraySymbol::watch, "quorell-watch"},
      {true, LinkKind::tcp, TraySymbol::watchWaves, "quorell-watch-waves"},
      {true, LinkKind::phone, TraySymbol::watchWaves, "quorell-watch-waves"},
  };
  for (const auto& c : cases) {
    const TraySymbol symbol = TraySymbols::choose(c.running, c.link);
    EXPECT_EQ(symbol, c.symbol);
    EXPECT_EQ(TraySymbols::iconName(symbol), c.icon);
  }
}

}  // namespace
}  // namespace quorell
