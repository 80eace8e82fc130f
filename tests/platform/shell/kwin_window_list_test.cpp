// The window list a peer claiming to be our KWin script sends, read defensively.
#include "platform/shell/kwin_window_list.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorell {
namespace {

struct WindowListCase {
  const char* label;
  std::string text;
  std::optional<size_t> count;  // nullopt: the list is refused as a whole
};

TEST(KWinWindowList, RefusesWhatIsNotAListAndSkipsMembersThatAreNotWindows) {
  const WindowListCase cases[] = {
      {"empty text", "", std::nullopt},
      {"an object", R"({"id":"a"})", std::nullopt},
      {"broken JSON", R"([{"id":"a")", std::nullopt},
      {"an empty list", "[]", 0},
      {"numbers and strings among windows", R"([1,"x",null,{"id":"a"}])", 1},
      // JSON is UTF-8 or nothing.
      {"an ID that is not UTF-8", "[{\"id\":\"\xff\xfe\"},{\"id\":\"b\"}]", std::nullopt},
      {"a lone surrogate", R"([{"class":"\udc00"}])", std::nullopt},
      {"too long", "[" + std::string(kLongestKWinWindowList, ' ') + "]", std::nullopt},
  };
  for (const auto& c : cases) {
    auto windows = parseKWinWindowList(c.text);
    ASSERT_EQ(windows.has_value(), c.count.has_value()) << c.label;
    if (windows) {
      EXPECT_EQ(windows->size(), *c.count) << c.label;
    }
  }
}

TEST(KWinWindowList, ReadsEachWindowAndBoundsProcessIDs) {
  auto windows = parseKWinWindowList(
      R"([{"id":"org.telegram.desktop","class":"telegram-desktop","pid":4242,"regular":false},
          {"id":7,"class":["x"],"pid":-5},
          {"pid":99999999999,"regular":"yes"},
          {"pid":2.5}])");
  ASSERT_TRUE(windows);
  ASSERT_EQ(windows->size(), 4u);
  EXPECT_EQ((*windows)[0].applicationID, "org.telegram.desktop");
  EXPECT_EQ((*windows)[0].windowClass, "telegram-desktop");
  EXPECT_EQ((*windows)[0].pid, 4242);
  EXPECT_FALSE((*windows)[0].regular);
  // Members of the wrong kind read as unknown; a window is regular unless it says it is not.
  EXPECT_EQ((*windows)[1].applicationID, "");
  EXPECT_EQ((*windows)[1].windowClass, "");
  EXPECT_EQ((*windows)[1].pid, 0);
  EXPECT_TRUE((*windows)[1].regular);
  EXPECT_EQ((*windows)[2].pid, 0);
  EXPECT_TRUE((*windows)[2].regular);
  EXPECT_EQ((*windows)[3].pid, 0);
}

TEST(KWinWindowList, KeepsAtMostTheFirstThousandTwentyFourWindows) {
  std::string text = "[";
  for (size_t i = 0; i < kMostKWinWindows + 10; ++i) {
    text += (i ? "," : "") + std::string(R"({"id":"w)") + std::to_string(i) + "\"}";
  }
  text += "]";
  auto windows = parseKWinWindowList(text);
  ASSERT_TRUE(windows);
  ASSERT_EQ(windows->size(), kMostKWinWindows);
  EXPECT_EQ(windows->back().applicationID, "w" + std::to_string(kMostKWinWindows - 1));
}

}  // namespace
}  // namespace quorell
