// Case-insensitive comparison and upper-casing of names in any script.
#include "platform/base/text_case.hpp"

#include <gtest/gtest.h>

namespace quorell {
namespace {

TEST(TextCase, ComparesWithFullCaseFolding) {
  EXPECT_TRUE(equalIgnoringCase("Заметки", "ЗАМЕТКИ"));
  EXPECT_TRUE(equalIgnoringCase("Firefox", "firefox"));
  // Full folding turns ß into ss, so seven letters match six; comparing character by character
  // would fail here.
  EXPECT_TRUE(equalIgnoringCase("STRASSE", "straße"));
  EXPECT_FALSE(equalIgnoringCase("Заметки", "Заметка"));
  EXPECT_FALSE(equalIgnoringCase("Notes ", "Notes"));
  EXPECT_TRUE(equalIgnoringCase("", ""));
  // The lone byte FF is not UTF-8 and is read as U+FFFD, whose encoding is EF BF BD.
  EXPECT_TRUE(equalIgnoringCase("\xFF", "\xEF\xBF\xBD")) << "ill-formed bytes read as U+FFFD";
}

TEST(TextCase, FindsAPartWithFullCaseFolding) {
  EXPECT_TRUE(containsIgnoringCase("Out of RESOURCES", "resource"));
  EXPECT_TRUE(containsIgnoringCase("Нет РЕСУРСОВ", "ресурс"));
  EXPECT_TRUE(containsIgnoringCase("Grosse Strasse", "straße"));
  // An empty part is found in any text.
  EXPECT_TRUE(containsIgnoringCase("anything", ""));
  EXPECT_FALSE(containsIgnoringCase("Permission denied", "resource"));
  EXPECT_FALSE(containsIgnoringCase("", "resource"));
}

TEST(TextCase, UpperCasesEveryScript) {
  EXPECT_EQ(upperCased("d"), "D");
  EXPECT_EQ(upperCased("ж"), "Ж");
  // Upper-casing can turn one character into two, so the result need not have as many characters
  // as the input.
  EXPECT_EQ(upperCased("ß"), "SS");
  EXPECT_EQ(upperCased("1/"), "1/");
  EXPECT_EQ(upperCased(""), "");
}

}  // namespace
}  // namespace quorell
