/*
 * Pins down the text functions of the script language on two levels. Direct calls try positions
 * and counts that are negative, past the end or at the 16-bit limit, and expect clipping instead
 * of an error. A script then runs the same functions through their handlers, so that reading the
 * arguments and turning results into text or numbers is covered too.
 */
#include "install/functions/strfuncs.h"

#include <gtest/gtest.h>

#include "install/core/core_testing.h"
#include "install/core/test_project.h"
#include "install/program/main.h"
#include "install/script/compile.h"

namespace {

using core_testing::kProject;

TEST(StringFunctions, TextRules) {
  EXPECT_EQ(strhead("abcdef", 2), "ab");
  EXPECT_EQ(strhead("abcdef", -3), "");
  EXPECT_EQ(strhead("abcdef", 99), "abcdef");
  EXPECT_EQ(strtail("abcdef", 2), "ef");
  EXPECT_EQ(strtail("abcdef", 99), "abcdef");
  EXPECT_EQ(strtail("abcdef", -1), "");
  EXPECT_EQ(strmid("abcdef", 2, 3), "cde");
  // A negative count takes the characters before the start: 4 and -2 become start 2, length 2.
  EXPECT_EQ(strmid("abcdef", 4, -2), "cd");
  EXPECT_EQ(strmid("abcdef", 1, -5), "abcde");  // start stops at 0, count stays 5
  EXPECT_EQ(strmid("abcdef", -4, 2), "ab");
  EXPECT_EQ(strmid("abc", 5, 2), "");
  EXPECT_EQ(strmid("abcdef", 4, 100), "ef");
  // -32768 has no positive counterpart in 16 bits; the result must still be the text from position
  // 0 on.
  EXPECT_EQ(strmid("abcdef", 0, -32768), "abcdef");
  EXPECT_EQ(strdel("abcdef", 1, 2), "adef");
  EXPECT_EQ(strdel("abcdef", 4, -2), "abef");
  EXPECT_EQ(strdel("abcdef", 3, 100), "abc");
  EXPECT_EQ(strindex("abc", 1), 'b');
  EXPECT_EQ(strindex("abc", 3), 0);
  EXPECT_EQ(strindex("abc", 9), 0);
  EXPECT_EQ(strindex("abc", -2), 'a');
  EXPECT_EQ(strfind("abcabc", "bc"), 1);
  EXPECT_EQ(strrfind("abcabc", "bc"), 4);
  EXPECT_EQ(strrfind("abc", "x"), -1);
  EXPECT_EQ(strfind("abc", "B"), -1);  // case counts
  EXPECT_EQ(strtoken("  one two\tthree", 2), "three");
  EXPECT_EQ(strtoken("a,b", 1, ","), "b");
  EXPECT_EQ(strtoken("two words", 5), "");
  EXPECT_EQ(strtoken("", 0), "");
  EXPECT_EQ(strtoken("x y", -1), "");
  EXPECT_EQ(strtoint("Version 3.10"), 3);
  EXPECT_EQ(strtoint("x-12y"), -12);
  // A minus sign counts only directly before a digit, so the one before b is dropped.
  EXPECT_EQ(strtoint("a-b7"), 7);
  EXPECT_EQ(strtoint("no digits"), -1);
}

class StringScript : public core_testing::ScriptTest {};

// The handlers read their arguments from the script: 16-bit counts are
// signed (65534 is -2), @STRINDEX gives a byte, @STRTOKEN's delimiters may
// be left out.
TEST_F(StringScript, FunctionsInAScript) {
  keys("x");
  ASSERT_EQ(compile_script(kProject +
                           "@DefineVars @QString @T = \"abcdef\" @QString @R @Integer @N "
                           "@EndVars\r\n"
                           "@R = @STRMID(@T, 4, 65534)\r\n"
                           "@Display [@R|@STRHEAD(@T,2)|@STRTAIL(@T, 2)|@STRDEL(@T,1,2)|"
                           "@STRTOKEN(\"  one two\tthree\", 2)|@STRTOKEN(\"a,b\", 1, \",\")|"
                           "@STRINDEX(@T, 3)] @Pause @EndDisplay\r\n"
                           "@N = ((@STRFIND(\"abcabc\", \"bc\") * 100) + @STRRFIND(\"abcabc\", "
                           "\"bc\"))\r\n"
                           "@ReturnValue(@STRTOINT(\"x-12y\") + (@N == 104) + @STRLEN(@T))\r\n"),
            -1)
      << screen();
  // 65534 read as -2 takes the two characters before position 4, "cd"; the byte at index 3 is
  // displayed as the letter d.
  EXPECT_NE(screen().find("[cd|ab|ef|adef|three|b|d]"), std::string::npos) << screen();
  // The comparison adds 1 because @N is 1 * 100 + 4 = 104; with -12 and the length 6 the script
  // returns -5.
  EXPECT_EQ(main_return_value(), -12 + 1 + 6);
}

}  // namespace
