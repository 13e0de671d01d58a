/*
 * Checks integer expressions and conditional blocks by opening short scripts and comparing the
 * result, the token left to be read, or the exit code and the text shown. The fixture enters a
 * handful of variables, two functions, one group and one option for the scripts to refer to.
 * Expressions go through eval, which adds the closing parenthesis that ends them.
 */
#include "install/core/eval.h"

#include <gtest/gtest.h>

#include "install/core/core_testing.h"
#include "install/core/getoken.h"
#include "install/core/var.h"
#include "install/script/groups.h"

namespace {

using core_testing::ScriptTest;

class EvalTest : public ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    insert_var(project_, "@AV", kInteger, 0)->integer_value = 21;
    insert_var(project_, "@Q", kQString, 0)->string_value = "q";
    insert_var(project_, "@DR", kDrive, 0)->byte_value = 'C';
    insert_func(project_, "@BF", kByteValue, [](Project&, int, Variable& v) { v.byte_value = 81; });
    // Counts its own runs, which shows whether an operand was evaluated even where its value does
    // not matter.
    insert_func(project_, "@CALLS", kInteger,
                [this](Project&, int, Variable& v) { v.integer_value = ++calls_; });
    group(project_, 'A', kSetAdd);
    option(project_, 3, kSetAdd);
  }
  // Evaluates `text`; a closing parenthesis after it ends the expression.
  std::int32_t eval(const std::string& text) {
    // The space matters: without it a word such as ab would take in the parenthesis.
    open_script(text + " )");
    return get_expression(project_, h_);
  }
  // gtest builds a new fixture for each test, so the count starts at 0 every time.
  int calls_ = 0;
};

TEST_F(EvalTest, Values) {
  struct Case {
    const char* text;
    std::int32_t value;
  };
  // Several results differ from C. -(2) + 3 is taken as -(2 + 3) = -5 and !0 && 0 as !(0 && 0) =
  // 1, but -2 + 3 is 1, since -2 is read as one number. A true left side of || comes back as it is
  // (5 || 0 gives 5), while 0 || 5 gives 1. Overflow wraps in 32 bits: 65536 * 65536 is 0.
  const Case cases[] = {
      {"2 + 3 * 4", 14},
      {"10 - 4 - 3", 3},
      {"7 / 2", 3},
      {"-7 / 2", -3},
      {"-7 % 2", -1},
      {"-(2) + 3", -5},
      {"-2 + 3", 1},
      {"!0 && 0", 1},
      {"!1", 0},
      {"5 || 0", 5},
      {"0 || 5", 1},
      {"0 || 0", 0},
      {"0 && 5", 0},
      {"2 && 5", 1},
      {"1 ? 10 : 20", 10},
      {"0 ? 10 : 20", 20},
      // nested choices group to the right
      {"(1 ? 2 : 3 ? 4 : 5)", 2},
      {"0 ? 1 : 0 ? 4 : 5", 5},
      {"1 ? 0 ? 7 : 8 : 9", 8},
      {"(0 ? 1 : 2) + 10", 12},
      {"'a'", 97},
      {"' '", 32},
      {"a", 97},
      {"\"abc\" == \"ABC\"", 1},
      {"\"abc\" != \"ABC\"", 0},
      {"\"abc\" != \"abd\"", 1},
      {"'A' [= @Group", 1},
      {"'a' [= @GROUP", 1},
      {"'B' [= @Group", 0},
      {"'B' [! @Group", 1},
      {"3 [= @Option", 1},
      {"4 [= @Option", 0},
      {"1 < 2", 1},
      {"2 <= 2", 1},
      {"3 > 4", 0},
      {"4 >= 5", 0},
      {"-1 < 0", 1},
      {"1 == 1", 1},
      {"1 != 1", 0},
      {"12 & 10", 8},
      {"12 ^ 10", 6},
      {"12 | 10", 14},
      {"1 | 2 == 2", 1},
      {"@AV * 2", 42},
      {"@av", 21},
      {"@DR", 'C'},
      {"@BF + 1", 82},
      {"(1 + 2) * 3", 9},
      {"(1 + 2 ,", 3},  // a missing parenthesis is no error
      {"2147483647 + 1", -2147483647 - 1},
      {"-2147483648 / -1", -2147483647 - 1},
      {"65536 * 65536", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(eval(c.text), c.value);
  }
}

TEST_F(EvalTest, TheEndingTokenIsLeftToRead) {
  open_script("a) 5");
  // The result is 65 here, not the 97 that a letter a standing alone gives in Values.
  EXPECT_EQ(get_expression(project_, h_), 65);
  EXPECT_EQ(get_token(h_), tok::kCloseParen);
  open_script("1 + 2, 5");
  EXPECT_EQ(get_expression(project_, h_), 3);
  // A comma has no token number of its own; it is a kName told by its text.
  EXPECT_EQ(get_token(h_), tok::kName);
  EXPECT_EQ(token_string(), ",");
  open_script("4 : 5");
  EXPECT_EQ(get_expression(project_, h_), 4);
  EXPECT_EQ(get_token(h_), tok::kColon);
}

// None of the four results needs @CALLS, yet each evaluation runs it once, so the count is 4.
TEST_F(EvalTest, FunctionsRunInBothBranches) {
  eval("0 && @CALLS");
  eval("1 || @CALLS");
  eval("1 ? 5 : @CALLS");
  eval("0 ? @CALLS : 5");
  EXPECT_EQ(calls_, 4);
}

TEST_F(EvalTest, Refusals) {
  // In @AV -5 the minus stands directly before a digit, so -5 is one number and no operator
  // separates the two operands.
  const std::pair<std::string, std::string> cases[] = {
      {"7 % 0", "attempted division by zero\n"},
      {"7 / 0", "attempted division by zero\n"},
      {"@Q == 1", "Line: 1 Syntax Error:\n\"variable type\" was not expected\n"},
      {"@NOSUCH", "Line: 1 Syntax Error:\n\"@NOSUCH\" was not expected\n"},
      {"300 [= @Group", "Line: 1 Syntax Error:\n\"a letter\" expected but not found\n"},
      {"70000 [= @Option", "Line: 1 Syntax Error:\n\"a 16-bit integer\" expected but not found\n"},
      {"1 [= @If", "Line: 1 Syntax Error:\n\"@Group or @Option\" expected but not found\n"},
      {"@AV -5", "Line: 1 Syntax Error:\n\"number\" was not expected\n"},
      {"\"a\" < \"b\"", "Line: 1 Syntax Error:\n\"a == or != operator\" expected but not found\n"},
      {"\"a\" == 5", "Line: 1 Syntax Error:\n\"a quoted string\" expected but not found\n"},
      {"1 ? 2 )",
       "Line: 1 Syntax Error:\n\"A ':' to finish the ternary operator; got )\" "
       "expected but not found\n"},
      {"1 ~", "Line: 1 Syntax Error:\n\"~\" was not expected\n"},
      {"ab", "Line: 1 Syntax Error:\n\"ab\" was not expected\n"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(exit_code([&] { eval(text); }), 1);  // a fatal error
    EXPECT_EQ(shown(), message);
  }
}

TEST_F(EvalTest, Conditionals) {
  struct Case {
    const char* script;
    const char* next;  // the word read after the conditional is entered
  };
  // In the nested case the inner @Else and @EndIf belong to the skipped inner @If, so the reader
  // must land on W, not on Y or Z.
  const Case cases[] = {
      {"@If (1) A @Else B @EndIf", "A"},
      {"@If (0) A @Else B @EndIf", "B"},
      {"@If (0) A @ElseIf (1) C @Else B @EndIf", "C"},
      {"@If (0) A @ElseIf (0) C @Else B @EndIf", "B"},
      {"@If (0) A @EndIf D", "D"},
      {"@IF (0) @If (1) X @Else Y @EndIf Z @Else W @EndIf", "W"},
      {"@If (0) \"skipped\" 12 @ElseIf (@AV == 21) V @EndIf", "V"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    open_script(c.script);
    // parse_if expects @If to have been read already.
    ASSERT_EQ(get_token(h_), tok::kIf);
    parse_if(h_, project_);
    get_token(h_);
    EXPECT_EQ(token_string(), c.next);
  }
  open_script("A @If (1) B @Else X @EndIf C @EndIf D");
  // The @EndIf after X closes the inner block; only the one after C ends the skipping.
  skip_if(h_);
  get_token(h_);
  EXPECT_EQ(token_string(), "D");
}

// A block left open is a syntax error, also when the only @EndIf belongs to an inner block.
TEST_F(EvalTest, ConditionalsEndingWithTheScript) {
  for (const char* script : {"@If (0) A", "@If (0) @If (1) @EndIf"}) {
    SCOPED_TRACE(script);
    open_script(script);
    get_token(h_);
    EXPECT_EQ(exit_code([&] { parse_if(h_, project_); }), 1);
    EXPECT_EQ(shown(), "Line: 1 Syntax Error:\n\"end of file\" was not expected\n");
  }
  open_script("A B");
  EXPECT_EQ(exit_code([&] { skip_if(h_); }), 1);
}

}  // namespace
