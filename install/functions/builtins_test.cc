/*
 * Runs small install scripts against an emulated machine and checks what the built-in functions
 * leave in script variables, project selections, machine memory, the screen and the exit code. The
 * fixture wraps the given lines into a whole script, queues keys and compiles it; the tests then
 * read variables by name or compare the text shown. The result of compile_script tells the endings
 * apart: -1 for a script read to its end, 1 for a fatal error, other codes for a restart or an
 * early end. A last test, which runs no script, compares the two function tables.
 */
#include "install/functions/builtins.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string_view>
#include <vector>

#include "install/console/screen.h"
#include "install/core/core_testing.h"
#include "install/core/init.h"
#include "install/core/test_project.h"
#include "install/core/var.h"
#include "install/functions/functions_testing.h"
#include "install/program/function_table.h"
#include "install/program/main.h"
#include "platform/card.h"
#include "platform/machine.h"
#include "platform/runtime.h"
#include "platform/test_support.h"
#include "platform/video.h"

namespace {

namespace fs = std::filesystem;
using testing_support::slurp;

// Scripts written with LF or with CR LF line ends.
class BuiltinScript : public core_testing::ScriptTest,
                      public ::testing::WithParamInterface<const char*> {
 protected:
  std::string script(std::initializer_list<std::string> lines) const {
    return functions_testing::script(lines, GetParam());
  }
  void run(std::initializer_list<std::string> lines, const std::string& keys = "x") {
    // The parameter hides the fixture's keys() function, hence this->. A failed ASSERT below
    // leaves only this helper, so the caller's checks still run.
    this->keys(keys);
    ASSERT_EQ(compile_script(script(lines)), -1) << screen();
  }
  std::string fails(std::initializer_list<std::string> lines) {
    EXPECT_EQ(compile_script(script(lines)), 1);  // a fatal error
    return shown();
  }
  std::int32_t integer(const char* name) { return var(project_, name).integer_value; }
  // A variable holding no string at all gives "?", which keeps it distinct from an empty one.
  std::string string(const char* name) { return var(project_, name).string_value.value_or("?"); }
  // Rows count from 0. Offsets into the result are bytes, so they equal screen columns only while
  // the characters to the left take one byte each.
  static std::string row(int r) {
    const std::string s = video::screen_text();
    std::size_t at = 0;
    for (int i = 0; i < r; ++i) at = s.find('\n', at) + 1;
    return s.substr(at, s.find('\n', at) - at);
  }
};

TEST_P(BuiltinScript, Environment) {
  vm::machine().allow_host_programs = true;
  tmp_.file("ENV.BAT", "#!/bin/sh\necho \"$SBDIR\" > \"$(dirname \"$0\")/ENV.TXT\"\nexit 3\n");
  fs::permissions(tmp_ / "ENV.BAT", fs::perms::owner_all, fs::perm_options::add);
  // Names are given in lower case on purpose: both functions upper-case them, so "sbdir" and
  // "SBDIR" are one entry. The child must run before the last @SETENV, which has no value and
  // empties the entry.
  run({"@DefineVars @QString @P @QString @N = \"x\" @QString @SC @Integer @R @EndVars",
       "@P = @GETENV(\"path\") @N = @GETENV \"NOT_SET\"",
       "@SETENV(\"sbdir\", \"C:\\\\SB\") @SC = @GETENV(\"SBDIR\")",
       "@R = @SPAWN(\"C:\\\\ENV.BAT\")", "@SETENV(\"SBDIR\") @N = @GETENV(\"SBDIR\")"});
  EXPECT_EQ(string("@P"), "C:\\DOS");
  EXPECT_EQ(string("@SC"), "C:\\SB");
  EXPECT_EQ(integer("@R"), 3);
  EXPECT_EQ(slurp(tmp_ / "ENV.TXT"), "C:\\SB\n");
  EXPECT_EQ(string("@N"), "");
  // PATH without a quote or parenthesis makes text_or_list give nothing, which @GETENV treats as a
  // syntax error.
  EXPECT_EQ(fails({"@DefineVars @QString @P @EndVars", "@P = @GETENV PATH"}),
            "Line: 8 Syntax Error:\n\"an environment variable name\" expected but not found\n");
}

// The tools run as children; the script is closed around them and read on
// from where it was, the rest of the line included.
TEST_P(BuiltinScript, RunsTheToolsAndReadsTheirExitCodes) {
  vm::Profile p;
  p.card_state = (tmp_ / "card").string();
  p.com = {0x3F8, 0x2F8, 0x3E8};
  p.windows_al = 0x03;
  boot(p);
  vm::machine().host_bin_dir = testing_support::bin_dir();
  tmp_.file("APP/A.TXT");
  tmp_.file("APP/SUB/B.DAT");
  run({"@DefineVars @Integer @AA = 9 @Integer @B @Integer @C @Integer @D @Integer @E",
       "  @Integer @FF @Integer @G @Integer @H @Integer @I @EndVars",
       "@AA = @SPAWN(\"CARDSET 1 290\") @B = @SYSTEM(\"cardset 13\")", "@C = @SPAWN(\"winprobe\")",
       "@D = @DisSpawn(\"TREEDEL APP *.*\") @E = @SYSTEM \"treedel.exe APP *.*\"",
       "@FF = @DisSpawn(\"WINPROBE 2\") @G = @SPAWN(\"NOSUCH.EXE\")",
       "@SPAWN() @SYSTEM @H = @SPAWN() @I = @SYSTEM", "@Goto DONE", "@ReturnValue(1)",
       "DONE: @ReturnValue(@SCRIPTLINE)"});
  // The variable started at 9, so 0 can only be the exit code that was stored.
  EXPECT_EQ(integer("@AA"), 0);
  EXPECT_EQ(card::load_registers(tmp_ / "card")[16], 0xA4);
  EXPECT_EQ(integer("@B"), 1);
  EXPECT_EQ(integer("@C"), 1);
  EXPECT_EQ(integer("@D"), 0);  // the tail "APP *.*" is two arguments
  EXPECT_FALSE(fs::exists(tmp_ / "APP"));
  EXPECT_EQ(integer("@E"), 255);  // APP is gone
  EXPECT_EQ(integer("@FF"), 1);
  EXPECT_EQ(integer("@G"), -1);
  // Without a command nothing runs: the functions keep their last values.
  EXPECT_EQ(integer("@H"), -1);
  EXPECT_EQ(integer("@I"), 255);
  // The label stands on the tenth line given, 7 + 9 = 16; the @ReturnValue(1) before it is jumped
  // over.
  EXPECT_EQ(main_return_value(), 16);
}

TEST_P(BuiltinScript, Reboot) {
  // An empty message skips the question, so no key is needed; warm 0 stores 0 in the restart word.
  EXPECT_EQ(compile_script(script({"@REBOOT(\"\", 0)"})), rt::kRestartExit);
  EXPECT_EQ(vm::peekw(0, 0x0472), 0);
  keys("x");
  EXPECT_EQ(compile_script(script({"@REBOOT()"})), rt::kRestartExit);
  EXPECT_EQ(vm::peekw(0, 0x0472), 0x1234);
  EXPECT_EQ(shown(),
            "INSTALL will now reboot your machine.\n\nPress ESC to exit to DOS\n"
            "Press any other key to reboot your system\n");
  keys("{Esc}");
  // The run before left 0x1234 here. Clearing it lets the last check show that Esc ends the run
  // before the word is written, with the code set by @ReturnValue.
  vm::pokew(0, 0x0472, 0);
  EXPECT_EQ(compile_script(script({"@ReturnValue(7) @REBOOT(\"Restart now?\", 1)"})), 7);
  EXPECT_EQ(vm::peekw(0, 0x0472), 0);
}

TEST_P(BuiltinScript, ScreenPositions) {
  // 22 and 77 are the highest values @MOVE takes (row 23, column 78 after adding 1). Centring
  // "hello" at 39 gives column 40 - 5 / 2 = 38. The 78 letters would start at 78 - 78 = 0 and are
  // held at column 1.
  run({"@MOVE(22, 77) @MOVECCSTR(5, 39, 30, \"hello\")",
       "@MOVECSTR(3, 0, 31, \"" + std::string(78, 'w') + "\")", "@MOVE(1, 2, \"at\")",
       "@MOVECSTR(, , , \"here\")"});
  EXPECT_EQ(row(6).substr(38, 5), "hello");
  EXPECT_EQ(row(4).substr(1, 78), std::string(78, 'w'));
  // @MOVE(1, 2) writes "at" from column 3 and leaves the cursor at 5, where the omitted arguments
  // place "here". @MOVECSTR then puts the cursor back, so it is still at 5 below.
  EXPECT_EQ(row(2).substr(3, 6), "athere");
  int r = 0, c = 0;
  console::getrowcol(r, c);
  EXPECT_EQ(r, 2);
  EXPECT_EQ(c, 5);
  struct Case {
    const char* statement;
    const char* message;
  };
  // The @MOVE limits are tested after adding 1: row 23 becomes 24 and column 78 becomes 79, each
  // one past the end. @COM reports through unexpected(), so its text carries the line number.
  for (const Case& c : {
           Case{"@MOVE(23, 0)", "Row argument to @MOVE() too high\n"},
           Case{"@MOVE((0 - 2), 0)", "Row argument to @MOVE() too low\n"},
           Case{"@MOVE(0, 78)", "Column argument to @MOVE() too high\n"},
           Case{"@MOVECSTR(1, 1, 1)", "String argument not specified to @MOVECSTR\n"},
           Case{"@LOCALWINDOW(0, 5)", "Coordinates for @LocalWindow() out of bounds\n"},
           Case{"@LOCALWINDOW(25, 81)", "Coordinates for @LocalWindow() out of bounds\n"},
           Case{"@COM(5)",
                "Line: 7 Syntax Error:\n\"Parameter to @COM() out of range\" was not "
                "expected\n"},
       }) {
    SCOPED_TRACE(c.statement);
    EXPECT_EQ(fails({c.statement}), c.message);
  }
}

TEST_P(BuiltinScript, OptionsGroupsAndProbes) {
  vm::Profile p;
  // The signature sits at 0x20, the 32 passed to @MCBSIGNATURE, and in the second program, so the
  // walk has to pass a block that does not match.
  p.resident = {{"COMMAND", "", 0}, {"SBDRV", "SBDRV01", 0x20}};
  p.lpt = {0x378};
  boot(p);
  run({"@DefineVars @Integer @C @Integer @L @Integer @M @Integer @X @EndVars",
       "@SETOPTION(3) @SETOPTION(3) @SETOPTION(7) @CLEAROPTION(7) @CLEAROPTION(9)",
       "@SETGROUP(A) @SETGROUP(b) @SETGROUP(C) @CLEARGROUP(B)",
       "@C = @COM(1) @L = @LPT(2) @M = @MCBSIGNATURE(32, \"SBDRV01\")",
       "@X = @MCBSIGNATURE(32, \"SBDRV02\") @FLUSHKEYBOARD @FLUSHKEYBOARD()",
       "@LOCALWINDOW(25, 80)"});
  // Adding 3 twice keeps one entry, and removing 9, which was never added, changes nothing.
  EXPECT_EQ(project_.options, (std::vector<std::uint16_t>{3}));
  // Group letters ignore case: the group set as b is the one cleared as B.
  EXPECT_EQ(project_.groups, "AC");
  EXPECT_EQ(integer("@C"), 0x3F8);
  // Only one printer port is configured, so the second reads as 0 and is not an error.
  EXPECT_EQ(integer("@L"), 0);
  EXPECT_EQ(integer("@M"), 1);
  EXPECT_EQ(integer("@X"), 0);
  // Both selections are filled first, so that the flushes have something to empty; one is called
  // with parentheses and one without.
  run({"@SETOPTION(3) @SETGROUP(A) @FLUSHOPTIONS @FLUSHGROUPS()"});
  EXPECT_TRUE(project_.options.empty());
  EXPECT_EQ(project_.groups, "");
}

// @LOCALWINDOW places the window of the statement whose block gives it.
TEST_P(BuiltinScript, LocalWindowCentresTheNextQuestion) {
  const auto title_row = [](const std::string& screen) {
    std::size_t row = 0;
    for (std::size_t at = 0; at < screen.find(" Enter Text: "); ++at) row += screen[at] == '\n';
    return row;
  };
  // Only the first question gives a position; the second shows that it is not carried over.
  run({"@DefineVars @QString @V @EndVars",
       "@GetString @V @LocalWindow(18, 60) @EndString @GetString @V @EndString"},
      "{Enter}{Enter}");
  const auto all = screens();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(title_row(all[0]), 18u) << all[0];
  // The frame's left corner, counted in characters along its row.
  const std::size_t line = all[0].rfind('\n', all[0].find(" Enter Text: ")) + 1;
  std::size_t col = 0;
  // UTF-8 continuation bytes are skipped, so a multi-byte character counts as one column.
  for (std::size_t at = line; at < all[0].find("╔", line); ++at) col += (all[0][at] & 0xC0) != 0x80;
  EXPECT_EQ(col, 29u);  // the field starts at 60 - 30, its frame one column left
  EXPECT_LT(title_row(all[1]), 5u) << all[1];  // at the cursor again
}

// The registration table and the function table name the same functions
// in the same order, so every function runs its own routine.
TEST(BuiltinTable, EveryFunctionIsBuilt) {
  std::vector<std::string_view> registered, routines;
  for (const Builtin& b : builtins()) {
    // Entries with other flags have no counterpart in the function table and would upset the
    // comparison by position.
    if (b.flags == kFunction) registered.push_back(b.name);
  }
  for (const FunctionHandler& f : function_table()) {
    routines.push_back(f.name);
    EXPECT_NE(f.routine, nullptr) << f.name;
  }
  EXPECT_EQ(registered, routines);
}

// GoogleTest does not accept line-end characters in test names, so each parameter gets a readable
// one.
INSTANTIATE_TEST_SUITE_P(LineEnds, BuiltinScript, ::testing::Values("\n", "\r\n"),
                         [](const auto& info) {
                           return std::string(info.param) == "\n" ? "LF" : "CRLF";
                         });

}  // namespace
