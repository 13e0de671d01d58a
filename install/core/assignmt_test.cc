/*
 * Runs single assignment statements through the script reader and checks the variable they change
 * or the message they end with. Each statement is written as a script of its own, its first token
 * is read, and assignment() does the rest. There are three outcomes: 1 with the variable changed,
 * 0 for text that is no assignment, and a fatal error that ends the run with exit code 1.
 * Variables last for a whole test, so later statements see what earlier ones stored.
 */
#include "install/core/assignmt.h"

#include <gtest/gtest.h>

#include "install/core/core_testing.h"
#include "install/core/getoken.h"
#include "install/core/var.h"
#include "install/script/requires.h"
#include "platform/machine.h"

namespace {

using core_testing::ScriptTest;

// Provides variables of the integer, string, directory, drive and label kinds, two read-only ones,
// and a function that yields a byte.
class AssignTest : public ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    // Drives A:, B: and C: exist.
    vm::Profile p = vm::machine().profile;
    for (char letter : {'A', 'B'})
      p.drives.push_back(testing_support::fixed_drive(letter, tmp_.path()));
    // This boot runs init on the project again, so the variables have to be inserted after it.
    boot(p);
    insert_var(project_, "@I", kInteger, 0);
    insert_var(project_, "@J", kInteger, 0)->integer_value = 7;
    insert_var(project_, "@Q", kQString, 0);
    insert_var(project_, "@Q2", kQString, 0)->string_value = "other";
    insert_var(project_, "@QSEMI", kQString, 0)->string_value = " x;y";
    insert_var(project_, "@D", kDir, 0);
    insert_var(project_, "@DR", kDrive, 0);
    insert_var(project_, "@DR2", kDrive, 0)->byte_value = 'B';
    insert_var(project_, "@RO", kInteger, kReadOnly);
    insert_var(project_, "@SIM", kInteger, kReadOnly | kSimulatable);
    insert_var(project_, "@L", kLabel, 0);
    insert_func(project_, "@BF", kByteValue,
                [](Project&, int, Variable& v) { v.byte_value = 'Q'; });
  }
  // assignment() expects its first token to be read already, so that is done here. Opening the
  // text also sets the line count back to 1.
  int assign(const std::string& text) {
    open_script(text);
    return assignment(h_, project_, get_token(h_));
  }
  Variable& v(const char* name) { return var(project_, name); }
};

TEST_F(AssignTest, EveryKind) {
  struct Case {
    std::string text;
    const char* name;
    std::string value;  // integer, text ("null" for none) or letter
  };
  // A parenthesised expression is the whole value: "(2 + 3) * 4" stores 5 and leaves the rest
  // unread. A directory loses its drive, is cut at a blank or semicolon and gets upper case and
  // outer backslashes, though the leading blank in " x;y" is skipped, giving \X\. A drive that
  // does not exist falls to the nearest one below, so F and 'z' both become C; (66) is the
  // character code of B.
  const Case cases[] = {
      {"@I = 42", "@I", "42"},
      {"@i=64K", "@I", "65536"},
      {"@I = (-1)", "@I", "-1"},
      {"@I = (2 + 3) * 4", "@I", "5"},
      {"@I = @J", "@I", "7"},
      {"@I = @BF", "@I", "81"},  // a byte-valued function gives its byte
      {"@Q = \"text\"", "@Q", "text"},
      {"@Q = @Q2", "@Q", "other"},
      {"@D = \"c:\\\\temp dir\"", "@D", "\\TEMP\\"},
      {"@D = \"C:\\\\\"", "@D", "\\"},
      {"@D = \"app\"", "@D", "\\APP\\"},
      {"@D = \"\"", "@D", "\\"},
      {"@D = @QSEMI", "@D", "\\X\\"},
      {"@DR = c", "@DR", "C"},
      {"@DR = F", "@DR", "C"},
      {"@DR = (66)", "@DR", "B"},
      {"@DR = ('z')", "@DR", "C"},
      {"@DR = @DR2", "@DR", "B"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(assign(c.text), 1);
    const Variable& target = v(c.name);
    std::string got;
    // The kind decides which field holds the value; the cases compare them all as text.
    if (target.kind == kInteger) got = std::to_string(target.integer_value);
    if (target.kind == kQString || target.kind == kDir) got = target.string_value.value_or("null");
    if (target.kind == kDrive) got = std::string(1, static_cast<char>(target.byte_value));
    EXPECT_EQ(got, c.value);
  }
}

TEST_F(AssignTest, CopiesAreIndependent) {
  // The source changes after the copy; the target must keep "other", so the two can't share their
  // text.
  assign("@Q = @Q2");
  assign("@Q2 = \"new\"");
  EXPECT_EQ(v("@Q").string_value, "other");
  EXPECT_EQ(v("@Q2").string_value, "new");
}

// The result is 0 without any message, so the caller can try the token as another statement: no
// equals sign after the variable, a keyword, a plain word, or a label, which takes no value.
TEST_F(AssignTest, NotAssignments) {
  EXPECT_EQ(assign("@I + 1"), 0);
  EXPECT_EQ(assign("@IF = 1"), 0);
  EXPECT_EQ(assign("word = 1"), 0);
  EXPECT_EQ(assign("@L = 5"), 0);
}

TEST_F(AssignTest, Refusals) {
  // A bare -1 is refused although (-1) is accepted. An unknown name gives a different message as
  // target than as value, and the case that starts with a line feed proves that the line number is
  // counted.
  const std::pair<std::string, std::string> cases[] = {
      {"@NOSUCH = 1", "Illegal variable reference: \"@NOSUCH\"\n"},
      {"@I = -1",
       "Line: 1 Syntax Error:\n\"Character '-'in rvalue for @Integer assignment\" "
       "was not expected\n"},
      {"@I = @Q",
       "Line: 1 Syntax Error:\n\"An integer or byte variable\" expected but not found\n"},
      {"@I = @NOSUCH", "Line: 1 Syntax Error:\n\"@NOSUCH\" was not expected\n"},
      {"@I = @IF", "Line: 1 Syntax Error:\n\"@IF\" was not expected\n"},
      {"@Q = @I", "Line: 1 Syntax Error:\n\"@QString type variable\" expected but not found\n"},
      {"@Q = text", "Line: 1 Syntax Error:\n\"\"\" expected but not found\n"},
      {"@D = @IF", "Line: 1 Syntax Error:\n\"@IF\" was not expected\n"},
      {"@D = @I",
       "Line: 1 Syntax Error:\n\"@Dir or @QString type variable\" expected but not found\n"},
      {"@DR = 1",
       "Line: 1 Syntax Error:\n\"A drive letter or a legal drive specifier\" expected "
       "but not found\n"},
      {"@DR = @I", "Line: 1 Syntax Error:\n\"A drive variable\" expected but not found\n"},
      {"\n@RO = 1", "Line: 2 Syntax Error:\n\"Setting read-only variable @RO\" was not expected\n"},
      {"@SIM = 1", "Line: 1 Syntax Error:\n\"Setting read-only variable @SIM\" was not expected\n"},
      {"@TRUE = 0",
       "Line: 1 Syntax Error:\n\"Setting read-only variable @TRUE\" was not expected\n"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    // No keys are set, so exit_code supplies the Esc that closes the error window; shown() then
    // reads the text from that last screen.
    EXPECT_EQ(exit_code([&] { assign(text); }), 1);  // a fatal error
    EXPECT_EQ(shown(), message);
  }
}

TEST_F(AssignTest, SimulateAllowsOnlySimulatableReadOnlyVariables) {
  // Simulation opens only variables that carry both flags: @SIM can now be set, while @RO and
  // @TRUE still end the run.
  v("SIMULATE").integer_value = 1;
  EXPECT_EQ(assign("@SIM = 5"), 1);
  EXPECT_EQ(v("@SIM").integer_value, 5);
  EXPECT_EQ(exit_code([&] { assign("@RO = 1"); }), 1);
  EXPECT_EQ(exit_code([&] { assign("@TRUE = 0"); }), 1);
  EXPECT_EQ(shown(),
            "Line: 1 Syntax Error:\n\"Setting read-only variable @TRUE\" was not expected\n");
}

TEST_F(AssignTest, DriveBelowEveryDriveIsKeptAsItFalls) {
  // Only C: exists now; a letter below it finds nothing and ends below A.
  vm::Profile p = vm::machine().profile;
  p.drives = {testing_support::fixed_drive('C', tmp_.path())};
  // This changes the machine alone; the fixture's own boot would run init on the project again.
  vm::boot(p);
  observe_drives();  // the drives change under the run
  EXPECT_EQ(assign("@DR = B"), 1);
  // The search goes down from B past A without a match and stops one below 'A', at code 64.
  EXPECT_EQ(v("@DR").byte_value, 'A' - 1);
  EXPECT_EQ(assign("@DR = E"), 1);
  EXPECT_EQ(v("@DR").byte_value, 'C');
}

}  // namespace
