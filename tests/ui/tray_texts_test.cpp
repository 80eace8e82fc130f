#include "ui/tray_texts.hpp"

#include <gtest/gtest.h>

namespace quorell {
namespace {

TEST(TrayTexts, TooltipSaysReceptionAndTheLink) {
  struct Case {
    bool running;
    std::optional<LinkKind> link;
    std::string tooltip;
  };
  const std::vector<Case> cases = {
      {false, std::nullopt, "Quorell — приём выключен"},
      {true, std::nullopt, "Quorell — приём включён, ждёт часы"},
      {true, LinkKind::tcp, "Quorell — приём включён, на связи через Wi\u2011Fi"},
      {true, LinkKind::http, "Quorell — приём включён, на связи через Wi\u2011Fi HTTP"},
      {true, LinkKind::ble, "Quorell — приём включён, на связи через Bluetooth"},
      {true, LinkKind::phone, "Quorell — приём включён, на связи через iPhone"},
  };
  for (const auto& c : cases) EXPECT_EQ(TrayTexts::tooltip(c.running, c.link), c.tooltip);
}

TEST(TrayTexts, MenuOpensThePanelTheSettingsOrQuits) {
  using A = TrayMenuAction;
  EXPECT_EQ(TrayTexts::menu(true), (std::vector<TrayMenuEntry>{{"Открыть Quorell", A::openPanel},
                                                               {"Настройки…", A::openSettings},
                                                               {"Выйти", A::quit}}));
}

// An introduction put off (Escape, the window closed) stays a click away until it is done.
TEST(TrayTexts, UntilTheIntroductionIsDoneTheMenuOffersToContinueIt) {
  using A = TrayMenuAction;
  EXPECT_EQ(TrayTexts::menu(false),
            (std::vector<TrayMenuEntry>{{"Открыть Quorell", A::openPanel},
                                        {"Продолжить настройку…", A::continueIntro},
                                        {"Настройки…", A::openSettings},
                                        {"Выйти", A::quit}}));
}

}  // namespace
}  // namespace quorell
