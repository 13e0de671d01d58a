/*
 * Tests the two statements that ask for a value by compiling small scripts with prepared
 * keystrokes. Each run puts a fixed project header before the statements under test, then the test
 * checks the return value, the variable and the text on the screen. The cases cover default
 * answers, edited answers, leaving a block by @Goto, and syntax errors.
 */
#include "install/script/string.h"

#include <gtest/gtest.h>

#include "install/core/core_testing.h"
#include "install/core/var.h"
#include "install/script/integer.h"

namespace {

using core_testing::ScriptTest;

const std::string kProject =
    "@DefineProject @Name = \"Demo\" @Version = \"1.0\" @OutDrive = C @Subdir = \"\\\\DEMO\"\r\n"
    "@EndProject\r\n"
    "@DefineVars @QString @NM = \"old\" @Integer @NUM = 7 @EndVars\r\n";

class EntryTest : public ScriptTest {
 protected:
  // The keys are queued first, since the script asks for them while it is being compiled. The
  // result is -1 for a run without error and 1 after a fatal one.
  int run(const std::string& statements, const std::string& typed) {
    keys(typed);
    return compile_script(kProject + statements);
  }
  const std::optional<std::string>& text() { return var(project_, "@NM").string_value; }
  std::int32_t number() { return var(project_, "@NUM").integer_value; }
};

TEST_F(EntryTest, GetStringDefaultsAndAnswers) {
  const std::string block =
      "@GetString @NM\r\nYour name, @NAME user? @Default = \"Bob\" @Prompt = \" Name: \"\r\n"
      "@EndString\r\n";
  ASSERT_EQ(run(block, "{Enter}"), -1);
  EXPECT_EQ(text(), "Bob");
  const std::string s = screen();
  EXPECT_NE(s.find("Your name, Demo user?"), std::string::npos) << s;
  EXPECT_NE(s.find(" Name: "), std::string::npos) << s;
  EXPECT_NE(s.find("Bob"), std::string::npos) << s;
  ASSERT_EQ(run(block, "{Esc}Alice{Enter}"), -1);
  EXPECT_EQ(text(), "Alice");
  // Clearing the field and pressing Enter gives an empty text; the default does not come back.
  ASSERT_EQ(run(block, "{Esc}{Enter}"), -1);
  EXPECT_EQ(text(), "");
  // Without a default the answer starts as the variable's value.
  ASSERT_EQ(run("@GetString @NM @EndString\r\n", "!{Enter}"), -1);
  EXPECT_EQ(text(), "old!");
  EXPECT_NE(screen().find(" Enter Text: "), std::string::npos);
}

TEST_F(EntryTest, GetIntegerDefaultsAndAnswers) {
  ASSERT_EQ(run("@GetInteger @NUM @Default = -5 @EndInteger\r\n", "{Enter}"), -1);
  EXPECT_EQ(number(), -5);
  // Backspace turns "-5" into "-"; the second minus is dropped and "12" is appended, which gives
  // -12.
  ASSERT_EQ(run("@GetInteger @NUM @Default = -5 @EndInteger\r\n", "{Backspace}-12{Enter}"), -1);
  EXPECT_EQ(number(), -12);  // the minus typed is refused
  // An emptied number field is stored as 0, not as the earlier 7.
  ASSERT_EQ(run("@GetInteger @NUM @EndInteger\r\n", "{Esc}{Enter}"), -1);
  EXPECT_EQ(number(), 0);
  // Typing appends to the starting value: 7 followed by "3" reads as 73.
  ASSERT_EQ(run("@GetInteger @NUM How many? @EndInteger\r\n", "3{Enter}"), -1);
  EXPECT_EQ(number(), 73);
  EXPECT_NE(screen().find(" Enter Number: "), std::string::npos);
  EXPECT_NE(screen().find("How many?"), std::string::npos);
}

TEST_F(EntryTest, GotoLeavesWithoutAsking) {
  for (const auto ends : core_testing::kBothLineEnds) {
    SCOPED_TRACE(core_testing::line_ends_name(ends));
    line_ends_ = ends;
    // No keys are supplied, as the jump leaves the block before the question. The assignment after
    // the label shows that the script went on from there.
    ASSERT_EQ(run("@GetString @NM text @Goto L @EndString\r\nL:\r\n@NM = \"jumped\"\r\n", ""), -1);
    EXPECT_EQ(text(), "jumped");
    EXPECT_TRUE(screens().empty());
  }
}

TEST_F(EntryTest, Refusals) {
  struct Case {
    const char* statement;
    const char* message;
  };
  const Case cases[] = {
      {"@GetString NM @EndString",
       "Line: 4 Syntax Error:\n\"a string variable name\" expected but not found\n"},
      {"@GetString @NUM @EndString", "Line: 4 Syntax Error:\n\"@NUM\" was not expected\n"},
      {"@GetInteger NUM @EndInteger",
       "Line: 4 Syntax Error:\n\"a integer variable name\" expected but not found\n"},
      {"@GetInteger @NM @EndInteger", "Line: 4 Syntax Error:\n\"@NM\" was not expected\n"},
      {"@GetInteger @NUM @Default = x @EndInteger",
       "Line: 4 Syntax Error:\n\"a number\" expected but not found\n"},
      {"@GetString @NM @Prompt \"x\" @EndString",
       "Line: 4 Syntax Error:\n\"=\" expected but not found\n"},
      {"@GetString @NM text\r\n", "Line: 5 Syntax Error:\n\"end of file\" was not expected\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statement);
    EXPECT_EQ(run(c.statement, "{Esc}"), 1);  // a fatal error
    EXPECT_EQ(shown(), c.message);
  }
}

}  // namespace
