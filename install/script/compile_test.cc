#include "install/script/compile.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "install/console/screen.h"
#include "install/core/core_testing.h"
#include "install/core/getoken.h"
#include "install/core/opendata.h"
#include "install/core/test_project.h"
#include "install/core/var.h"
#include "install/program/main.h"
#include "install/script/requires.h"
#include "platform/dos.h"
#include "platform/machine.h"
#include "platform/runtime.h"
#include "platform/video.h"

namespace {

using core_testing::ScriptTest;
using testing_support::TempDir;

using core_testing::kProject;

// Shared helpers for the tests below. The result of `compile_script` tells how a run ended: -1
// when `compile` returned to its caller, otherwise the exit code with which the program ended.
class CompileTest : public ScriptTest {
 protected:
  // Runs `script`; the run must get through it.
  void run(const std::string& script, const std::string& keys = "xxxxx") {
    // The keys must be queued before the script runs, because its pauses take them. The default
    // holds five, so a script with more pauses has to pass its own.
    this->keys(keys);
    ASSERT_EQ(compile_script(script), -1) << screen();
  }
  // Runs `script`; the run must stop with a message.
  std::string fails(const std::string& script) {
    // A wrong exit code is only recorded here, so the caller still gets the message and can show
    // both differences.
    EXPECT_EQ(compile_script(script), 1);  // a fatal error
    return shown();
  }
  // Takes built-in names without "@" as well, such as REQUIRES_HARDDISK, since these are kept as
  // variables of the project too.
  std::int32_t integer(const char* name) { return var(project_, name).integer_value; }
  // Row `r` of the last screen, and of every screen.
  std::string row(int r) const { return row_of(screen(), r); }
  // One entry for each captured screen, in the order shown, so comparing the whole vector also
  // proves that no further screen appeared.
  std::vector<std::string> rows(int r) const {
    std::vector<std::string> out;
    for (const auto& s : screens()) out.push_back(row_of(s, r));
    return out;
  }
  static std::string row_of(const std::string& screen, int r) {
    // Skips `r` line ends and then cuts at the next one. With "a\nb\nc" and r = 1, `at` becomes 2
    // and the result is "b". For the last row no line end follows, and `substr` takes the rest.
    std::size_t at = 0;
    for (int i = 0; i < r && at != std::string::npos; ++i) at = screen.find('\n', at) + 1;
    return screen.substr(at, screen.find('\n', at) - at);
  }
};

// Guards the two tables against slips when a row is added: a token listed twice would leave one of
// its rows without effect, and a pair with its keywords swapped would mislead the label search.
TEST_F(CompileTest, TablesAreConsistent) {
  std::set<int> tokens;
  for (const Statement& s : statements()) {
    // `insert` reports false in `second` when the token is already in the set, which is how a
    // duplicate shows.
    EXPECT_TRUE(tokens.insert(s.token).second) << s.token;
    EXPECT_EQ(std::string(keyword_text(s.token)).substr(0, 1), "@") << s.token;
  }
  std::set<int> starts;
  for (const BlockPair& p : block_pairs()) {
    EXPECT_TRUE(starts.insert(p.start).second) << p.start;
    EXPECT_EQ(std::string(keyword_text(p.end)).substr(0, 4), "@END") << p.end;
    EXPECT_NE(std::string(keyword_text(p.start)).substr(0, 4), "@END") << p.start;
  }
  // A block added to the table needs this count raised with it.
  EXPECT_EQ(block_pairs().size(), 16u);
}

// Checks how values are normalised on the way in: the subdirectory gets a backslash on both sides,
// group letters become capitals, and 64K is stored as 64 * 1024 = 65536 bytes.
TEST_F(CompileTest, ProjectBlock) {
  run("@DefineProject @Name = \"Demo\" @Version = \"1.0\" @OutDrive = C @Subdir = \"APP\"\r\n"
      "@Group = \"ab\" @Verify @Terse @Requires 64K\r\n"
      "@If (0) @Requires @HardDisk @EndIf\r\n"
      "@EndProject\r\n");
  EXPECT_EQ(project_.name_var->string_value, "Demo");
  EXPECT_EQ(project_.subdir->string_value, "\\APP\\");
  EXPECT_EQ(project_.groups, "AB");
  // An exact comparison, so a flag set by mistake fails the test as well as a missing one.
  EXPECT_EQ(project_.flags, kVerifyFlag | kTerseFlag);
  EXPECT_EQ(project_.required, 65536u);
  // The first script has @HardDisk only inside a false @If, so this proves that conditionals work
  // within the project block. The second script sets it for real.
  EXPECT_EQ(integer("REQUIRES_HARDDISK"), 0);
  run("@DefineProject @Name = \"D\" @Version = \"1\" @OutDrive = C @Subdir = \"A\"\r\n"
      "@Requires @HardDisk @EndProject\r\n");
  EXPECT_EQ(integer("REQUIRES_HARDDISK"), 1);
  EXPECT_EQ(integer("@ASSUMEHARDDISK"), 1);
}

TEST_F(CompileTest, ProjectNeedsItsFourValues) {
  const char* values[] = {"@OutDrive = C", "@Subdir = \"A\"", "@Name = \"N\"", "@Version = \"V\""};
  const char* missing[] = {"@OUTDRIVE", "@SUBDIR", "@NAME", "@VERSION"};
  for (int left_out = 0; left_out < 4; ++left_out) {
    std::string script = "@DefineProject\r\n";
    for (int i = 0; i < 4; ++i) {
      if (i != left_out) script += std::string(values[i]) + "\r\n";
    }
    script += "@EndProject\r\n";
    EXPECT_EQ(fails(script), std::string("Line: 5 Syntax Error:\n\"") + missing[left_out] +
                                 "\" expected but not found\n");
  }
}

// The drive of a @Dir value is dropped, a drive letter is capitalised, and percent signs pass
// through unchanged from both text and values. "@@" gives one "@", and "@!" ends a name without
// printing anything, so "@NAME@!s" becomes "Demos".
TEST_F(CompileTest, DisplaysShowValuesOfEachKind) {
  run(kProject +
      "@DefineVars @Integer @N = (-42) @Dir @D = \"C:\\\\APP\" @Drive @V = c @QString @Q = "
      "\"100%\"\r\n"
      "  @QString @E @Dir @R = \"\\\\\" @EndVars\r\n"
      "@Display n=@N d=@D v=@V q=@Q e=@E r=@R at@@home @NAME@!s, 50% @Pause @EndDisplay\r\n");
  // The row starts with a space because text in a display is kept from the character right after
  // the keyword.
  EXPECT_EQ(row(0), " n=-42 d=\\APP v=C q=100% e= r=\\ at@home Demos, 50%");
}

// Covers where a variable name ends and when it clashes. A name runs on to the next blank, so
// "@BB=5" without spaces declares a variable of that whole name and gives it no value.
TEST_F(CompileTest, DeclarationsAndDuplicates) {
  run(kProject +
      "@DefineVars\r\n  @Integer @AA = 5 @QString @SS = \"x\"\r\n  @Integer @BB=5\r\n@EndVars\r\n");
  EXPECT_EQ(integer("@AA"), 5);
  EXPECT_EQ(var(project_, "@SS").string_value, "x");
  EXPECT_NE(find_var(project_, "@BB=5"), nullptr);
  EXPECT_EQ(find_var(project_, "@BB"), nullptr);
  // Names are compared without regard to case, so @aa clashes with @AA. The next check shows that
  // a declaration cannot take over a built-in name either.
  EXPECT_EQ(fails(kProject + "@DefineVars @Integer @AA\r\n@Dir @aa @EndVars\r\n"),
            "Creating duplicate variable with the name @AA\n");
  EXPECT_EQ(fails(kProject + "@DefineVars @Integer @Name @EndVars\r\n"),
            "Creating duplicate variable with the name @NAME\n");
  EXPECT_EQ(fails(kProject + "@DefineVars @Integer @AA\r\n"),
            "Line: 8 Syntax Error:\n\"End of file\" was not expected\n");
}

// @RAMTOTAL can be assigned inside the block and is refused outside it. The block does not lift
// the protection of constants such as @TRUE, and it accepts no other statements such as @Display.
TEST_F(CompileTest, SimulateSetsReadOnlyMachineValues) {
  run(kProject + "@Simulate @RAMTOTAL = 1 @CPU = 86 @EndSimulate\r\n");
  EXPECT_EQ(integer("@RAMTOTAL"), 1);
  EXPECT_EQ(integer("@CPU"), 86);
  // The permission must end with the block; if SIMULATE stayed set, later statements could
  // overwrite machine values.
  EXPECT_EQ(integer("SIMULATE"), 0);
  EXPECT_EQ(fails(kProject + "@RAMTOTAL = 1\r\n"),
            "Line: 7 Syntax Error:\n\"Setting read-only variable @RAMTOTAL\" was not expected\n");
  EXPECT_EQ(fails(kProject + "@Simulate\r\n@TRUE = 0 @EndSimulate\r\n"),
            "Line: 8 Syntax Error:\n\"Setting read-only variable @TRUE\" was not expected\n");
  EXPECT_EQ(fails(kProject + "@Simulate\r\n@Display x @EndDisplay @EndSimulate\r\n"),
            "Line: 8 Syntax Error:\n\"@DISPLAY\" was not expected\n");
}

// The skipped first branch holds a complete inner @If, whose @Else and @EndIf must not be taken
// for the outer ones. The third branch then makes @R 0 + 10 + 100 = 110, and the later true
// @ElseIf must not run after it.
TEST_F(CompileTest, Conditionals) {
  run(kProject +
      "@DefineVars @Integer @R = 0 @Integer @T = 0 @EndVars\r\n"
      "@If (0) @R = 1 @If (1) @R = 2 @Else @R = 3 @EndIf\r\n"
      "@ElseIf (0) @R = 4\r\n"
      "@ElseIf (1) @R = (@R + 10) @If (1) @R = (@R + 100) @EndIf\r\n"
      "@ElseIf (1) @R = 5\r\n"
      "@Else @R = 6 @EndIf\r\n"
      "@If (1) @T = 1 @Else @T = 2 @EndIf\r\n"
      "@If (@T == 1) @Display yes @Else no @EndIf @Pause @EndDisplay\r\n"
      "@Display @If (@T == 2) two @ElseIf (@T == 1) one @EndIf @Pause @EndDisplay\r\n");
  EXPECT_EQ(integer("@R"), 110);
  EXPECT_EQ(integer("@T"), 1);
  // The first conditional opens before @Display and closes inside it, so nesting has to be tracked
  // across the block boundary. " one" gets a second space from the text in front of its @If.
  EXPECT_EQ(rows(0), (std::vector<std::string>{" yes", "  one"}));
}

// Labels and jumps, with scripts of both line ends.
using GotoTest = core_testing::WithLineEnds<CompileTest>;
INSTANTIATE_TEST_SUITE_P(, GotoTest, testing::ValuesIn(core_testing::kBothLineEnds),
                         core_testing::line_ends_test_name);

TEST_P(GotoTest, GotoBackwardAndForward) {
  run(kProject +
      "@DefineVars @Integer @I = 0 @EndVars\r\n"
      "TOP: @I = (@I + 1)\r\n"
      "@If (@I < 3) @Goto TOP @EndIf\r\n"
      "@Goto DONE\r\n"
      "@I = 100\r\n"
      "DONE: @Display i=@I line=@SCRIPTLINE @Pause @EndDisplay\r\n");
  EXPECT_EQ(row(0), " i=3 line=12");
}

// The hook between statements sees every statement, a @Goto loop's too,
// and can end the run there (the fuzzer bounds its runs so).
TEST_P(GotoTest, TheHookBetweenStatementsCanEndALoop) {
  int statements = 0;
  between_statements_hook() = [&statements] {
    // The exception stands in for the program's exit, and its code 7 comes back as the result of
    // the run.
    if (++statements == 50) throw rt::ExitRequest{7};
  };
  EXPECT_EQ(compile_script(kProject + "@DefineVars @Integer @I = 0 @EndVars\r\n"
                                      "TOP: @I = (@I + 1)\r\n"
                                      "@Goto TOP\r\n"),
            7);
  // The hook refers to the local counter, so it has to be emptied before this function returns; a
  // later script would otherwise call it with a dangling reference.
  between_statements_hook() = nullptr;
  EXPECT_EQ(statements, 50);
  // A round is two statements, the assignment and the @Goto, so 50 calls make somewhat under 25
  // rounds. The bound leaves room for the statements ahead of the loop.
  EXPECT_GT(integer("@I"), 20);
}

// A jump may leave a block halfway and may land in the middle of another, which then goes on as if
// it had been entered normally: "three" is never shown, but "four" is. What a block did before the
// jump stays, so @X exists and @Y does not.
TEST_P(GotoTest, GotoOutOfAndIntoBlocks) {
  run(kProject +
      "@Display one @Pause @Goto SKIP two @EndDisplay\r\n"
      "@Display three\r\n"
      "SKIP: four @Pause @EndDisplay\r\n"
      "@DefineVars @Integer @X @Goto OUT @Integer @Y @EndVars\r\n"
      "OUT: @Display five @Pause @EndDisplay\r\n");
  EXPECT_EQ(rows(0), (std::vector<std::string>{" one", " four", " five"}));
  EXPECT_NE(find_var(project_, "@X"), nullptr);
  EXPECT_EQ(find_var(project_, "@Y"), nullptr);
}

// @N goes to 1, then to 11 at the second L. The jump back must reach the first L, which makes it
// 12 and leads to END. Jumping to the second L instead would add 10 for ever.
TEST_P(GotoTest, ALabelDefinedTwiceKeepsTheFirst) {
  run(kProject +
      "@DefineVars @Integer @N = 0 @EndVars\r\n"
      "L: @N = (@N + 1)\r\n"
      "@If (@N == 1) @Goto M @EndIf\r\n"
      "@Goto END\r\n"
      "M:\r\n"
      "L: @N = (@N + 10)\r\n"
      "@Goto L\r\n"
      "END:\r\n");
  EXPECT_EQ(integer("@N"), 12);
}

// Text that is passed over runs nothing: a function inside a quoted string
// of a branch not taken is not called, and a name there need not exist yet.
TEST_P(GotoTest, SkippedStringsAreNotEvaluated) {
  // The string in the false branch holds parentheses and escaped quotes, so the reader has to find
  // its true closing quote without evaluating it. The search for L likewise reads past the
  // declaration of @LATE without creating the variable.
  run(kProject +
      "@DefineVars @QString @Q = \"kept\" @EndVars\r\n"
      "@If (0) @Q = \"@RETURNVALUE(9) @EVAL(1 + (2)) \\\"x\\\" @NOTYET @Q\" @EndIf\r\n"
      "@Goto L\r\n"
      "@DefineVars @QString @LATE @EndVars\r\n"
      "@LATE = \"@LATE! @GetCwd()\"\r\n"
      "L: @ReturnValue(3)\r\n");
  EXPECT_EQ(main_return_value(), 3);
  EXPECT_EQ(var(project_, "@Q").string_value, "kept");
  EXPECT_EQ(find_var(project_, "@LATE"), nullptr);
}

// The label is reported in capitals, as it is looked up. In the second script the search itself
// stops at an @EndDisk that no block opened, before it can reach X.
TEST_P(GotoTest, GotoErrors) {
  EXPECT_EQ(fails(kProject + "@Goto nowhere\r\nX:\r\n"), "@Goto() label \"NOWHERE\" not found\n");
  EXPECT_EQ(fails(kProject + "@Goto X\r\n@EndDisk\r\nX:\r\n"),
            "Line: 8 Syntax Error:\n\"@ENDDISK\" was not expected\n");
}

// Many of these lines are where reading stopped, not where the mistake began: a missing end
// keyword or name is noticed only after the last line break, one line further down.
TEST_F(CompileTest, SyntaxErrorsNameTheirLine) {
  struct Case {
    std::string script;
    std::string message;
  };
  const Case cases[] = {
      {"@Display hello @EndDisplay\r\n",
       "Line: 1 Syntax Error:\n\"@DEFINEPROJECT\" expected but not found\n"},
      {kProject + "\r\n\r\nhello\r\n", "Line: 9 Syntax Error:\n\"hello\" was not expected\n"},
      {kProject + "@Desc\r\n", "Line: 7 Syntax Error:\n\"@DESC\" was not expected\n"},
      {kProject + "@NoSuchThing\r\n", "Line: 7 Syntax Error:\n\"@NOSUCHTHING\" was not expected\n"},
      {kProject + "@BeginPatch\r\n", "Line: 7 Syntax Error:\n\"@BEGINPATCH\" was not expected\n"},
      {kProject + "@Display\r\nabc\r\n",
       "Line: 9 Syntax Error:\n\"end of file\" was not expected\n"},
      {kProject + "@Display @Foo @EndDisplay\r\n",
       "Line: 7 Syntax Error:\n\"@FOO\" was not expected\n"},
      {kProject + "@Getenv PATH\r\n",
       "Line: 7 Syntax Error:\n\"an environment variable name\" expected but not found\n"},
      {kProject + "@DefineVars @Integer\r\n",
       "Line: 8 Syntax Error:\n\"variable identifier\" expected but not found\n"},
      {"@DefineProject @Requires 100",
       "Line: 1 Syntax Error:\n\"a project file space requirement number\" expected but not "
       "found\n"},
      {"@DefineProject @Requires @File", "Line: 1 Syntax Error:\n\"@FILE\" was not expected\n"},
      {"@DefineProject @Group \"x\"", "Line: 1 Syntax Error:\n\"=\" expected but not found\n"},
      {"@DefineProject @Group = x",
       "Line: 1 Syntax Error:\n\"the project default group(s)\" expected but not found\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    // The case before broke off in the middle of a script, so the compiler is put back to its
    // starting state.
    reset_compiler();
    EXPECT_EQ(fails(c.script), c.message);
  }
}

// Functions serve both as values and as statements of their own: -4 is the smaller of 3 and -4,
// and 6 * 7 plus the length of "abc" gives 45.
TEST_F(CompileTest, FunctionsAsStatementsAndInExpressions) {
  run(kProject +
      "@DefineVars @Integer @MN @Integer @MX @Integer @C @Integer @L @EndVars\r\n"
      "@MN = @MIN(3, (0 - 4)) @MX = @MAX(2, 2) @C = (@EVAL(6 * 7) + @STRLEN(\"abc\"))\r\n"
      "@L = @SCRIPTLINE\r\n"
      "@ReturnValue(65539)\r\n");
  EXPECT_EQ(integer("@MN"), -4);
  EXPECT_EQ(integer("@MX"), 2);
  EXPECT_EQ(integer("@C"), 45);
  EXPECT_EQ(integer("@L"), 9);
  // 65539 is 65536 + 3, and only the 3 remains, so a return value does not keep the high bits of
  // its argument.
  EXPECT_EQ(main_return_value(), 3);
  // Cleared so that the 3 from the first script plays no part in the next run, where @Exit must
  // give 255 by itself.
  main_return_value() = 0;
  EXPECT_EQ(compile_script(kProject + "@Exit\r\n@Display never @Pause @EndDisplay\r\n"), 255);
  EXPECT_TRUE(screens().empty());
}

// @Cls wipes the first text, so "after" is again in row 0 of the second screen. Each of the two
// pauses takes one key of "xy".
TEST_F(CompileTest, ScreenVerbsInDisplays) {
  tmp_.dir("WORK");
  ASSERT_EQ(dos::chdir("C:\\WORK"), 0);
  run(kProject + "@Display cwd=@GetCwd() c=@GetCwd(C) @Pause @Cls after @PauseX @EndDisplay\r\n",
      "xy");
  const auto all = screens();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(row_of(all[0], 0), " cwd=C:\\WORK c=C:\\WORK");
  EXPECT_EQ(row_of(all[1], 0), " after");
  EXPECT_NE(all[1].find("Press any key to exit to the operating system ..."), std::string::npos);
  struct Case {
    const char* statement;
    const char* message;
  };
  // An absent drive and an argument that is no drive letter give different messages. The last two
  // cases show that @GetCwd and @Cls are refused as statements outside a text block.
  for (const Case& c :
       {Case{"@Display @GetCwd(D) @EndDisplay", "Drive specified in @GetCwd() is not available\n"},
        Case{"@Display @GetCwd(5) @EndDisplay",
             "Drive specified in @GetCwd() is not a valid drive\n"},
        Case{"@GetCwd()", "Line: 7 Syntax Error:\n\"@GETCWD\" was not expected\n"},
        Case{"@Cls", "Line: 7 Syntax Error:\n\"@CLS\" was not expected\n"}}) {
    SCOPED_TRACE(c.statement);
    EXPECT_EQ(fails(kProject + c.statement + "\r\n"), c.message);
  }
}

// At the top level the space between the two characters is lost, whereas a display would keep it.
TEST_F(CompileTest, StrayCharactersArePrinted) {
  run(kProject + ", ;\r\n");
  EXPECT_EQ(video::screen_text().substr(0, 3), ",;\n");
}

TEST_F(CompileTest, AbortEndsWithTheReturnValue) {
  EXPECT_EQ(compile_script(kProject + "@ReturnValue(4) @Abort\r\n"), 4);
}

// The plain notice is written at the cursor after a line break, which is why the cursor is put at
// the top left first. The terse banner has a fixed place and hides the cursor.
TEST_F(CompileTest, InstallingNotice) {
  run(kProject);
  console::cls();
  console::move(0, 0);
  show_installing(project_, 0x1F, 0x1F);
  EXPECT_EQ(video::screen_text().substr(0, 36), "\nInstalling Demo - Please Wait . . .");
  project_.flags |= kTerseFlag;
  show_installing(project_, 0x1E, 0x9E);
  EXPECT_EQ(row_of(video::screen_text(), 10),
            std::string(17, ' ') + "Installing Files - Please Wait ...");
  EXPECT_EQ(video::cell(10, 17).attr, 0x1E);
  // "Please" starts 19 characters into the banner, so column 17 + 19 = 36 is the first cell that
  // must carry the second attribute.
  EXPECT_EQ(video::cell(10, 36).attr, 0x9E);
  EXPECT_TRUE(video::cursor().hidden());
}

TEST_F(CompileTest, BeforeTheFirstDisk) {
  run(kProject + "@IMMEDIATE = 1\r\n");
  console::cls();
  before_disk(project_);  // in immediate mode the banner comes first, once
  EXPECT_NE(video::screen_text().find("Installing Demo - Please Wait . . ."), std::string::npos);
  // The screen is cleared so that a second banner would be seen; only line ends may be left after
  // the call.
  console::cls();
  before_disk(project_);
  EXPECT_EQ(video::screen_text().find_first_not_of('\n'), std::string::npos);
  run(kProject);
  // Zero marks a drive that is not set. It is forced in after the compile, which would itself
  // refuse a missing drive.
  project_.outdrive->byte_value = 0;
  EXPECT_EQ(exit_code([&] { before_disk(project_); }), 1);
  EXPECT_EQ(shown(), "The output drive letter was not specified\n");
}

// Zero counts as no drive at all, while 64 counts as a drive that is wrong, so the two get
// different messages.
TEST_F(CompileTest, OutputDriveChecks) {
  EXPECT_EQ(fails(kProject + "@OutDrive = (0)\r\n"), "The output drive letter was not specified\n");
  EXPECT_EQ(fails(kProject + "@OutDrive = (64)\r\n"), "Invalid output drive letter\n");
}

}  // namespace

namespace {

// Boots the machine again with a removable drive A:, because @Chain treats removable and fixed
// drives differently.
class ChainFixture : public CompileTest {
 protected:
  // A: holds the two disks, C: is fixed.
  void SetUp() override {
    CompileTest::SetUp();
    vm::Profile p;
    vm::DriveSpec a;
    a.letter = 'A';
    a.kind = vm::DriveKind::kRemovable;
    // The order matters: the first directory is the disk in the drive at the start, and "{swap A}"
    // in the keys changes to the next.
    a.media = {disk1_.path().string(), disk2_.path().string()};
    p.drives = {a};
    boot(p);
  }
  TempDir disk1_, disk2_;
};

// @Chain, with scripts of both line ends.
using ChainTest = core_testing::WithLineEnds<ChainFixture>;
INSTANTIATE_TEST_SUITE_P(, ChainTest, testing::ValuesIn(core_testing::kBothLineEnds),
                         core_testing::line_ends_test_name);

// Variables survive the change of script, so @K becomes 2, but labels do not, so @Goto OLD fails.
// The first disk has no DISK.ID, which leads to the request for the right disk.
TEST_P(ChainTest, ChainAsksForTheDiskAndForgetsTheLabels) {
  script_file(disk1_, "INSTALL.DAT",
              kProject +
                  "@DefineVars @Integer @K = 1 @EndVars\r\n"
                  "OLD:\r\n"
                  "@Chain(\"Disk 2\")\r\n");
  disk2_.file("DISK.ID", "Demo\r\n1.0\r\nDisk 2\r\n");
  script_file(disk2_, "INSTALL.DAT",
              "@K = (@K + 1)\r\n@Display k=@K @Pause @EndDisplay\r\n@Goto OLD\r\n");
  // After the swap, "r" retries the disk check, "x" answers the pause and Esc closes the error
  // message; these three waits are the three screens counted below.
  keys("{swap A}rx{Esc}");
  EXPECT_EQ(compile_file("A:\\INSTALL.DAT"), 1);
  const auto all = screens();
  ASSERT_EQ(all.size(), 3u);
  for (const char* line :
       {"Unable to read disk ID file \"A:\\DISK.ID\"",
        "The disk in drive A: is not the Master Distribution Disk", "\"Disk 2\" or a complete copy",
        "Please place the distribution disk labeled", "\"Disk 2\" in drive A:"}) {
    EXPECT_NE(all[0].find(line), std::string::npos) << line;
  }
  EXPECT_EQ(row_of(all[1], 0), " k=2");
  EXPECT_EQ(shown(), "@Goto() label \"OLD\" not found\n");
  EXPECT_EQ(first_disk_label(), "Disk 2");
}

// A user without the disk asked for ends the run with Esc.
TEST_P(ChainTest, EscAtTheDiskRequestEndsTheRun) {
  script_file(disk1_, "INSTALL.DAT",
              kProject + "@ReturnValue(6)\r\n@Chain(\"Disk 2\")\r\n@ReturnValue(1)\r\n");
  disk1_.file("DISK.ID", "Demo\r\n1.0\r\nDisk 1\r\n");
  keys("{Esc}x");
  EXPECT_EQ(compile_file("A:\\INSTALL.DAT"), 6);
  const auto all = screens();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_NE(all[0].find("Please place the Master Distribution Disk labeled"), std::string::npos)
      << all[0];
  EXPECT_NE(all[1].find("Execution terminated."), std::string::npos) << all[1];
}

// The script is on the fixed drive, so no disk is requested even though a label is given. Reading
// begins at START, found from "start" in small letters, and the text above it is not shown.
TEST_P(ChainTest, ChainToAScriptOnAFixedDriveAndALabel) {
  script_file(tmp_, "NEXT.DAT",
              "@Display skipped @Pause @EndDisplay\r\n"
              "START: @Display started @Pause @EndDisplay\r\n");
  script_file(disk1_, "INSTALL.DAT",
              kProject + "@Chain(\"Disk 2\", \"C:\\\\NEXT.DAT\", \"start\")\r\n");
  keys("x");
  EXPECT_EQ(compile_file("A:\\INSTALL.DAT"), -1);
  EXPECT_EQ(rows(0), (std::vector<std::string>{" started"}));
  EXPECT_EQ(var(project_, "@SCRIPTFILE").string_value, "C:\\NEXT.DAT");
}

// Lines of the next script are counted from its first line.
TEST_P(ChainTest, ErrorsInTheNextScriptNameItsLines) {
  script_file(tmp_, "NEXT.DAT", "\r\n@Bogus\r\n");
  script_file(disk1_, "INSTALL.DAT", kProject + "@Chain(\"Disk 2\", \"C:\\\\NEXT.DAT\")\r\n");
  EXPECT_EQ(compile_file("A:\\INSTALL.DAT"), 1);
  EXPECT_EQ(shown(), "Line: 2 Syntax Error:\n\"@BOGUS\" was not expected\n");
}

// The script is read from removable drive A:, so naming A as the output drive must be refused.
TEST_P(ChainTest, OutputDriveCannotBeTheRemovableInputDrive) {
  script_file(disk1_, "INSTALL.DAT",
              "@DefineProject @Name = \"D\" @Version = \"1\" @OutDrive = A @Subdir = \"X\"\r\n"
              "@EndProject\r\n");
  EXPECT_EQ(compile_file("A:\\INSTALL.DAT"), 1);
  EXPECT_EQ(shown(), "The output drive cannot be the same as the input drive\n");
}

class FinishFixture : public CompileTest {
 protected:
  // Compiles the script, then runs its finishing block with `typed`.
  int finish_with(const std::string& script, const std::string& typed) {
    // Compiling has to come first, because it stores where the block begins, and it must succeed
    // even if the block has errors. The result is -1 when `finish` returned normally.
    EXPECT_EQ(compile_script(kProject + script), -1) << shown();
    keys(typed);
    return exit_code([&] { finish(project_); });
  }
};

// @Finish, with scripts of both line ends.
using FinishTest = core_testing::WithLineEnds<FinishFixture>;
INSTANTIATE_TEST_SUITE_P(, FinishTest, testing::ValuesIn(core_testing::kBothLineEnds),
                         core_testing::line_ends_test_name);

// @N = 5 and the unknown @Bad stand after @EndFinish, so n=0 and the lack of a syntax error prove
// that reading stopped there. The jump to F2 shows that labels work within the block.
TEST_P(FinishTest, TheBlockRunsLaterAndTheRestIsNeverRead) {
  EXPECT_EQ(finish_with("@DefineVars @Integer @N = 0 @EndVars\r\n"
                        "@Finish\r\nDone @NAME n=@N\r\n@Goto F2\r\nskipped\r\nF2: end @Pause\r\n"
                        "@EndFinish\r\n@N = 5\r\n@Bad\r\n",
                        "x"),
            -1);
  const std::string s = screen();
  EXPECT_NE(s.find("Done Demo n=0"), std::string::npos) << s;
  // The block starts right after @Finish: nothing of the keyword is read again.
  EXPECT_EQ(s.find_first_not_of(" \n"), s.find("Done")) << s;
  EXPECT_NE(s.find(" end"), std::string::npos) << s;
  EXPECT_EQ(s.find("skipped"), std::string::npos) << s;
  EXPECT_EQ(integer("@N"), 0);
  // Without @Finish there is nothing to run.
  ASSERT_EQ(compile_script(kProject), -1);
  EXPECT_EQ(finish(project_), 0);
}

// @Execute takes one command string in parentheses, or a program and its arguments as two strings.
// Each failure waits for a key and then the block goes on, so with the final pause there are three
// screens.
TEST_P(FinishTest, ExecuteThatCannotRunGoesOn) {
  EXPECT_EQ(finish_with("@Finish\r\n@Execute (\"NOSUCH.EXE FILE.TXT\")\r\n"
                        "@Execute \"NOSUCH.EXE\", \"FILE.TXT\"\r\nafter @Pause @EndFinish\r\n",
                        "xyz"),
            -1);
  const auto all = screens();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_NE(all[0].find("Unable to execute @Execute command"), std::string::npos) << all[0];
  EXPECT_NE(all[2].find("after"), std::string::npos) << all[2];
}

// Errors inside the block come up only when it runs, with line numbers still counted from the top
// of the script. A jump may not leave the block: a label known from before it and one that follows
// it give different messages.
TEST_P(FinishTest, Errors) {
  struct Case {
    std::string script;
    std::string message;
  };
  const Case cases[] = {
      {"L0:\r\n@Finish\r\n@Goto L0\r\n@EndFinish\r\n",
       "Cannot use @Goto to exit the @Finish block\n"},
      {"@Finish\r\n@Goto NOPE\r\n@EndFinish\r\nNOPE:\r\n",
       "No destination for local @Goto inside @Finish block\n"},
      {"@Finish\r\n@Execute 5\r\n@EndFinish\r\n",
       "Line: 8 Syntax Error:\n\"an operating system command string\" expected but not found\n"},
      {"@Finish\r\n@Execute \"A\" \"B\"\r\n@EndFinish\r\n",
       "Line: 8 Syntax Error:\n\",\" expected but not found\n"},
      {"@Finish\r\ntext\r\n", "Line: 9 Syntax Error:\n\"end of file\" was not expected\n"},
      {"@Finish\r\n@Cls @Desc\r\n@EndFinish\r\n",
       "Line: 8 Syntax Error:\n\"@DESC\" was not expected\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(finish_with(c.script, "{Esc}"), 1);  // a fatal error
    EXPECT_EQ(shown(), c.message);
  }
}

}  // namespace
