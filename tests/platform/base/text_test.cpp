// UTF-8 repair, user-perceived characters and trimming.
#include "platform/base/text.hpp"

#include <gtest/gtest.h>

namespace quorell {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";

struct RepairCase {
  const char* what;
  std::string input;
  std::string expected;
};

class RepairUtf8 : public ::testing::TestWithParam<RepairCase> {};

TEST_P(RepairUtf8, ReplacesEachMaximalIllFormedSubpart) {
  const RepairCase& c = GetParam();
  EXPECT_EQ(repairUtf8(c.input), c.expected) << c.what;
  EXPECT_EQ(isValidUtf8(c.input), c.input == c.expected) << c.what;
  EXPECT_TRUE(isValidUtf8(repairUtf8(c.input))) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RepairUtf8,
    ::testing::Values(
        RepairCase{"ascii", "Mac", "Mac"},
        RepairCase{"cyrillic and emoji", "Часы \xF0\x9F\x98\x80", "Часы \xF0\x9F\x98\x80"},
        RepairCase{"lone continuation", "a\x80z", "a" + kFffd + "z"},
        RepairCase{"overlong slash", "\xC0\xAF", kFffd + kFffd},
        RepairCase{"overlong three bytes", "\xE0\x80\xAF", kFffd + kFffd + kFffd},
        RepairCase{"surrogate", "\xED\xA0\x80", kFffd + kFffd + kFffd},
        RepairCase{"above U+10FFFF", "\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},
        RepairCase{"truncated four bytes at the end", "x\xF0\x9F\x98", "x" + kFffd},
        RepairCase{"truncated then ascii",
                   "\xF0\x9F\x98"
                   "A",
                   kFffd + "A"},
        RepairCase{"invalid lead bytes", "\xF5\xFF", kFffd + kFffd},
        // The Unicode Standard's own example of maximal subparts.
        RepairCase{"mixed", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
                   "a" + kFffd + kFffd + kFffd + "b" + kFffd + "c" + kFffd + kFffd + "d"},
        RepairCase{"largest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        RepairCase{"empty", "", ""}));

std::string repeat(const std::string& unit, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += unit;
  return out;
}

TEST(Graphemes, CountUserPerceivedCharacters) {
  EXPECT_EQ(graphemeCount(""), 0u);
  EXPECT_EQ(graphemeCount("abc"), 3u);
  EXPECT_EQ(graphemeCount("\r\n"), 1u);
  EXPECT_EQ(graphemeCount("e\xCC\x81"), 1u);                         // e + combining acute
  EXPECT_EQ(graphemeCount("\xF0\x9F\x87\xB7\xF0\x9F\x87\xBA"), 1u);  // a flag
  // Family: man ZWJ woman ZWJ girl.
  EXPECT_EQ(
      graphemeCount("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"),
      1u);
  EXPECT_EQ(graphemeCount("Часы"), 4u);
  EXPECT_EQ(graphemeCount("a\x80"), 2u);  // the bad byte counts as one U+FFFD
}

TEST(Graphemes, PrefixKeepsWholeClusters) {
  const std::string accented = "e\xCC\x81";
  EXPECT_EQ(graphemePrefix(repeat(accented, 70), 64), repeat(accented, 64));
  EXPECT_EQ(graphemePrefix(repeat("x", 65), 64), repeat("x", 64));
  EXPECT_EQ(graphemePrefix(repeat("x", 64), 64), repeat("x", 64));
  EXPECT_EQ(graphemePrefix("Часы", 2), "Ча");
  EXPECT_EQ(graphemePrefix("ab\r\ncd", 3), "ab\r\n");
  const std::string flag = "\xF0\x9F\x87\xB7\xF0\x9F\x87\xBA";
  EXPECT_EQ(graphemePrefix(flag + flag + flag, 2), flag + flag);
  EXPECT_EQ(graphemePrefix("short", 100), "short");
  EXPECT_EQ(graphemePrefix("abc", 0), "");
  EXPECT_EQ(graphemePrefix("a\xFF"
                           "bc",
                           3),
            "a" + kFffd + "b");
}

TEST(Displayable, RemovesWhatCouldForgeOrHideALine) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::string family =
      "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
  // Hex escapes are closed by splitting the literal, so that a following letter is not taken in.
  const Case cases[] = {
      // A forged terminal line: line breaks become spaces, the escape sequence loses its ESC.
      {"Часы»?\r\npairing: Код 111 111\r\n\x1b" "[8m", "Часы»?  pairing: Код 111 111  [8m"},
      {"a\tb\x07" "c\x7f", "a bc"},
      // C1 controls (NEL among them), line and paragraph separators.
      {"a\xC2\x85" "b\xC2\x9B" "c\xE2\x80\xA8" "d\xE2\x80\xA9" "e", "a bcde"},
      // Bidi overrides, isolates and marks, and other invisible format characters.
      {"\xE2\x80\xAE" "abc\xE2\x80\xAC", "abc"},
      {"\xE2\x81\xA6" "x\xE2\x81\xA9\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C", "x"},
      {"\xE2\x80\x8B" "zero\xEF\xBB\xBF" "width", "zerowidth"},
      // Joiners stay: an emoji family is one character.
      {family, family},
      {"Часы Анны", "Часы Анны"},
      {"bad\xFF", "bad\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(displayableLine(c.in), c.out) << c.in;
}

TEST(Graphemes, PrefixWithinBytesKeepsWholeClustersThatFit) {
  const std::string accented = "e\xCC\x81";  // 3 bytes, one character
  EXPECT_EQ(graphemePrefixWithinBytes(repeat(accented, 10), 10), repeat(accented, 3));
  EXPECT_EQ(graphemePrefixWithinBytes("Часы", 5), "Ча");
  EXPECT_EQ(graphemePrefixWithinBytes("Часы", 8), "Часы");
  EXPECT_EQ(graphemePrefixWithinBytes(repeat("x", 300), 200), repeat("x", 200));
  // One character of thousands of combining marks does not fit at all.
  const std::string heavy = "a" + repeat("\xCC\x81", 100000);
  EXPECT_EQ(graphemePrefixWithinBytes(heavy, 200), "");
  EXPECT_EQ(graphemePrefixWithinBytes("ok" + heavy, 200), "ok");
}

TEST(Trim, RemovesWhiteSpaceAndLineBreaksAtBothEnds) {
  EXPECT_EQ(trimWhitespace("  Часы  "), "Часы");
  EXPECT_EQ(trimWhitespace("\t\n\r\v\f a b \n"), "a b");
  // No-break space, ideographic space, line separator, next line.
  EXPECT_EQ(trimWhitespace("\xC2\xA0\xE3\x80\x80x\xE2\x80\xA8\xC2\x85"), "x");
  EXPECT_EQ(trimWhitespace("   "), "");
  EXPECT_EQ(trimWhitespace(""), "");
  // A zero-width space is not white space.
  EXPECT_EQ(trimWhitespace("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");
  EXPECT_EQ(trimWhitespace(" a\x80 "), "a\x80");
}

}  // namespace
}  // namespace quorell
