// The literals that carry our values into KWin scripts, and where those values land.
#include "platform/shell/kwin_scripts.hpp"

#include <gtest/gtest.h>

namespace quorell {
namespace {

// Compares generated script text as plain strings, without running it. The table fixes how a value
// is escaped, and the later tests look for whole statements in the scripts built around such
// values. The activation test builds one expectation with the very function the table covers, so
// that expectation is worth only as much as the table.
struct LiteralCase {
  std::string text;
  std::string literal;
};

TEST(KWinScripts, StringLiteralsEscapeEverythingThatCouldEndThemOrTheLine) {
  // The NUL case passes its length, 7, because a C string would stop after "nul" and lose the byte
  // it is about. U+2028 and U+2029 are escaped because JavaScript counts them as line ends; other
  // text beyond ASCII stays as it is.
  const LiteralCase cases[] = {
      {"org.kde.dolphin", "\"org.kde.dolphin\""},
      {"", "\"\""},
      {"x\"); workspace.activeWindow=null; (\"", "\"x\\\"); workspace.activeWindow=null; (\\\"\""},
      {"back\\slash\\", "\"back\\\\slash\\\\\""},
      {"two\nlines\r", "\"two\\u000alines\\u000d\""},
      {std::string("nul\0end", 7), "\"nul\\u0000end\""},
      {"del\x7f", "\"del\\u007f\""},
      {"sep\u2028par\u2029", "\"sep\\u2028par\\u2029\""},
      {"Редактор ✓", "\"Редактор ✓\""},
      {"'single' `tick` ${x} </script>", "\"'single' `tick` ${x} </script>\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(javaScriptStringLiteral(c.text), c.literal) << c.text;
  }
}

TEST(KWinScripts, TheActivationScriptHoldsItsValuesOnlyAsLiterals) {
  const std::string hostile = "x\"); workspace.activeWindow=null; (\"";
  std::string script = kwinActivationScript(hostile, "Class\"", -5);
  // Matching through ";\n" shows that the statement ends right after the literal, with nothing
  // left over from the value.
  EXPECT_NE(script.find("var wanted = " + javaScriptStringLiteral(hostile) + ";\n"),
            std::string::npos)
      << script;
  EXPECT_NE(script.find("var wantedClass = \"Class\\\"\";\n"), std::string::npos) << script;
  // A negative process number is no process: nothing is preferred.
  EXPECT_NE(script.find("var wantedPid = 0;\n"), std::string::npos) << script;
  // The hostile text appears once, inside its literal, never as code.
  size_t first = script.find("workspace.activeWindow=null");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(script.find("workspace.activeWindow=null", first + 1), std::string::npos);
  // A positive number passes unchanged, 4242 in and 4242 out, unlike the -5 above that became 0.
  EXPECT_NE(kwinActivationScript("a", "", 4242).find("var wantedPid = 4242;\n"),
            std::string::npos);
}

TEST(KWinScripts, TheWatchingScriptReportsToOurObjectOnBothKWinGenerations) {
  std::string script = kwinWatchScript();
  // One script text serves both generations, so it has to name the window signals and the older
  // client signals alike. Finding the names shows only that they are there; the JavaScript engine
  // test of the workspace shows that they work.
  for (const char* needed :
       {"\"org.quorell.KWinFocus\"", "\"/org/quorell/KWinFocus\"", "workspace.windowActivated",
        "workspace.clientActivated", "workspace.windowAdded", "workspace.clientRemoved",
        "\"Activated\"", "\"Windows\""}) {
    EXPECT_NE(script.find(needed), std::string::npos) << needed;
  }
}

}  // namespace
}  // namespace quorell
