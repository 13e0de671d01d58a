/*
 * Checks the exact wording of diagnostics, how long parts are cut, and the exit code each kind of
 * failure gives. The fixture captures the window text for shown(), while terror is checked through
 * captured standard error. The last test drives the real tokenizer, assignment and conditional
 * code to show that the reported line number stays right over mixed line ends, skipped branches
 * and comments.
 */
#include "install/core/error.h"

#include <gtest/gtest.h>

#include "install/core/assignmt.h"
#include "install/core/core_testing.h"
#include "install/core/eval.h"
#include "install/core/getoken.h"
#include "install/core/readch.h"
#include "install/program/main.h"
#include "platform/console.h"

namespace {

using core_testing::ScriptTest;

class ErrorTest : public ScriptTest {};

TEST_F(ErrorTest, Messages) {
  main_return_value() = 2;
  EXPECT_EQ(exit_code([] { error("Nonexistant variable \"%s\" referenced!", "@X"); }), 2);
  EXPECT_EQ(shown(), "Nonexistant variable \"@X\" referenced!\n");
  script_line() = 7;
  EXPECT_EQ(exit_code([] { expected("a number"); }), 2);
  // The prefix ends in a space before the newline, as the composed text in the next test shows;
  // the text from shown() lacks it.
  EXPECT_EQ(shown(), "Line: 7 Syntax Error:\n\"a number\" expected but not found\n");
  script_line() = 12;
  EXPECT_EQ(exit_code([] { unexpected("%s", "@FOO"); }), 2);
  EXPECT_EQ(shown(), "Line: 12 Syntax Error:\n\"@FOO\" was not expected\n");
  // Formatting turns %% into one percent sign, which must then pass through the frame and the
  // window unchanged.
  EXPECT_EQ(exit_code([] { unexpected("100%% %s", "sure"); }), 2);
  EXPECT_EQ(shown(), "Line: 12 Syntax Error:\n\"100% sure\" was not expected\n");
}

TEST_F(ErrorTest, LongTextsAreCutWithTheirFrameKept) {
  const std::string text(150, 't');
  EXPECT_EQ(compose_error_message("%s%s", "", text), std::string(96, 't') + "...");
  EXPECT_EQ(compose_error_message("%s\n\"%s\" was not expected", "Line: 1 Syntax Error: ", text),
            "Line: 1 Syntax Error: \n\"" + std::string(96, 't') + "...\" was not expected");
  // 99 characters is the longest part that is kept whole.
  EXPECT_EQ(compose_error_message("%s%s", "", std::string(99, 'u')), std::string(99, 'u'));
}

TEST_F(ErrorTest, TerrorWritesToStandardErrorAndExits1) {
  // Set to 3 to show that terror ignores it and exits with 1.
  main_return_value() = 3;
  vm::stop_console();  // before the screen exists
  testing::internal::CaptureStderr();
  const int code =
      ended_with([] { terror("Insufficient Memory To Execute Installation Process"); });
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "\n\nFATAL ERROR:Insufficient Memory To Execute Installation Process\n\n");
  EXPECT_EQ(code, 1);
}

// Reads statements as the compiler's loop does for the ones built so far:
// assignments and conditionals; anything else is a syntax error.
void run_statements(int handle, Project& project) {
  for (int t = get_token(handle); t != tok::kEnd; t = get_token(handle)) {
    if (assignment(handle, project, t)) continue;
    if (t == tok::kIf) {
      parse_if(handle, project);
      continue;
    }
    // Reaching one of these while running means the branch that was chosen has just ended, so the
    // rest of the block is skipped.
    if (t == tok::kElse || t == tok::kElseIf) {
      skip_if(handle);
      continue;
    }
    if (t == tok::kEndIf) continue;
    unexpected("%s", token_string().c_str());
  }
}

TEST_F(ErrorTest, LinesAreCountedOnceWhateverEndsThem) {
  insert_var(project_, "@I", kInteger, 0);
  insert_var(project_, "@J", kInteger, 0);
  insert_var(project_, "@Q", kQString, 0);
  std::string script;
  const char* lines[] = {"@I = @J",      "@I = 12", "@Q = \"text\"",
                         "@If (0)",      "word",    "@EndIf // comment",
                         "@I = (1 + 2)", "/* one",  "two */ @J = 64K"};
  for (int i = 0; i < 39; ++i) script += std::string(lines[i % 9]) + (i % 2 ? "\r\n" : "\n");
  script += "@BAD\n@I = 1\n";
  open_script(script);
  main_return_value() = 5;
  EXPECT_EQ(exit_code([this] { run_statements(h_, project_); }), 5);
  EXPECT_EQ(shown(), "Line: 40 Syntax Error:\n\"@BAD\" was not expected\n");
}

}  // namespace
