// The windows speak of the route that applies: the desktop's dialog, the udev rule, or nothing
// to grant at all.
#include "ui/key_access_texts.hpp"

#include <gtest/gtest.h>

#include "ui/onboarding_rules.hpp"

namespace quorell {
namespace {

TEST(KeyAccessTexts, FollowTheRouteInUseElseTheOneThatGrants) {
  struct Case {
    InputRoute route;
    InputRoute grant;
    std::string label;
    bool mentionsUinput;
    size_t steps;
  };
  const Case cases[] = {
      {InputRoute::none, InputRoute::portal, "Разрешение на управление клавиатурой", false, 2},
      {InputRoute::portal, InputRoute::portal, "Разрешение на управление клавиатурой", false, 2},
      {InputRoute::none, InputRoute::uinput, "Разрешение на запись в /dev/uinput", true, 2},
      // The uinput route works although the desktop could also ask: the row names the one used.
      {InputRoute::uinput, InputRoute::portal, "Разрешение на запись в /dev/uinput", true, 2},
      {InputRoute::wlroots, InputRoute::uinput, "Ввод через виртуальную клавиатуру композитора",
       false, 0},
      {InputRoute::xtest, InputRoute::uinput, "Ввод через XTest", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(inputRouteName(c.route)) + " / " + inputRouteName(c.grant));
    const KeyAccessTexts texts = keyAccessTexts(c.route, c.grant);
    EXPECT_EQ(texts.label, c.label);
    EXPECT_EQ(texts.whoAllows.find("/dev/uinput") != std::string::npos, c.mentionsUinput);
    EXPECT_EQ(texts.whatHappens.size(), c.steps);
  }
}

TEST(KeyAccessTexts, TheWizardsButtonsStepSpeaksOfTheDesktopsDialog) {
  IntroFacts facts;
  facts.grantRoute = InputRoute::portal;
  const StepHeader header = OnboardingRules::header(IntroStep::buttons, facts);
  EXPECT_NE(header.why.find("рабочий стол разрешает только после вашего согласия"),
            std::string::npos)
      << header.why;
  EXPECT_EQ(header.why.find("/dev/uinput"), std::string::npos);
  const auto steps = OnboardingRules::buttonsWhatHappens(facts);
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps[0], "Рабочий стол спросит, можно ли Quorell управлять клавиатурой и мышью.");
}

}  // namespace
}  // namespace quorell
