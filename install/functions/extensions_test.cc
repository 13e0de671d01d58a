/*
 * Tests the extension functions at two levels. The first tests call the text functions directly on
 * lines in memory, which fixes their matching and cutting rules; the script tests put files on a
 * temporary drive, run a script that calls the functions by their @ names, and then look at the
 * files, the script's variables and the screen. Files and keys have to be in place before
 * compile_script, because the script does its work inside that call.
 */
#include "install/functions/extensions.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "install/core/core_testing.h"
#include "install/core/test_project.h"
#include "install/core/var.h"
#include "install/functions/functions_testing.h"
#include "install/program/main.h"
#include "install/script/groups.h"
#include "platform/dos.h"
#include "platform/test_support.h"

namespace {

using testing_support::slurp;

TEST(Extensions, TextRules) {
  const TextLines settings = {"[card]\n", "Port=220, IRQ=5\n", "DMA=1\n"};
  // The first "=" is at 4 and the next space at 9, so the value starts at 5 and has 9 - 5 - 1 = 3
  // characters: the one just before the space, here the comma, is dropped.
  EXPECT_EQ(readline_value(settings, 1, std::string("=")), "220");
  EXPECT_EQ(readline_value(settings, 9, std::nullopt), "DMA=1\n");  // the last line
  // With no space to stop at, the value runs to the end of the line and loses its line end, unlike
  // a whole line read without a key.
  EXPECT_EQ(readline_value(settings, 2, std::string("=")), "1");    // no space after it
  EXPECT_EQ(readline_value(settings, 0, std::string("=")), std::nullopt);
  // An empty file has no last line to fall back on, so it gives no value for any n.
  EXPECT_EQ(readline_value({}, 0, std::nullopt), std::nullopt);
  EXPECT_EQ(readline_value({std::string(150, 'x')}, 0, std::nullopt)->size(), 99u);

  EXPECT_EQ(hextodec("1f"), 31);
  // The sum is kept in 16 bits and returned signed: 65535 becomes -1, and 8 * 4096 = 32768 becomes
  // -32768.
  EXPECT_EQ(hextodec("FFFF"), -1);
  EXPECT_EQ(hextodec("8000"), -32768);
  EXPECT_EQ(hextodec("10000"), 0);  // a fifth digit overflows
  EXPECT_EQ(hextodec("g"), 'g' - '0');

  // 220 is the current setting and 240 carries a star, so both are passed over.
  EXPECT_EQ(nextavail("220,240*,260", "220"), "260");
  EXPECT_EQ(nextavail("220", "220"), "");
  EXPECT_EQ(nextavail("ABC,def", "abc"), "def");

  EXPECT_EQ(backup_name("C:\\AUTOEXEC.BAT", "BAK"), "C:\\AUTOEXEC.BAK");
  // The dot is looked for only after the last separator, so the one in V1.0 stays; a name without
  // a dot, as in the next case, just gets the extension added.
  EXPECT_EQ(backup_name("C:\\V1.0\\CONFIG.SYS", "BAK"), "C:\\V1.0\\CONFIG.BAK");
  EXPECT_EQ(backup_name("C:\\V1.0\\README", "OLD"), "C:\\V1.0\\README.OLD");
}

TEST(Extensions, LineEdits) {
  const TextLines lines = {"one\n", "two mouse\n", "three\n", "four\n", "five\n", "six\n"};
  // 65535 for both line and mode means append: the line with the key goes, and the text is added
  // last without a line end.
  EXPECT_EQ(add_lines(lines, "NEW", "mouse", 65535, "", 65535).lines,
            (TextLines{"one\n", "three\n", "four\n", "five\n", "six\n", "NEW"}));
  EXPECT_EQ(add_lines(lines, "NEW", "x", 0, "", 65535).lines.front(), "NEW\n");
  // Mode 1 adds the text after each line that holds the anchor, in either case, and nothing at the
  // end.
  const AddResult twice =
      add_lines({"a\n", "anchor\n", "b\n", "ANCHOR\n"}, "N", "z", 65535, "anchor", 1);
  EXPECT_EQ(twice.lines, (TextLines{"a\n", "anchor\n", "N\n", "b\n", "ANCHOR\n", "N\n"}));
  EXPECT_TRUE(twice.anchor_found);
  // Without the anchor nothing is added, not even at the end, because appending needs mode 65535
  // too.
  const AddResult none = add_lines({"a\n"}, "N", "z", 65535, "anchor", 1);
  EXPECT_EQ(none.lines, (TextLines{"a\n"}));
  EXPECT_FALSE(none.anchor_found);
  // A last line without a line end is never joined.
  EXPECT_EQ(add_lines({"PATH C:\\DOS"}, "SET X=1", "q", 65535, "", 65535).lines,
            (TextLines{"PATH C:\\DOS\n", "SET X=1"}));
  EXPECT_EQ(add_lines({}, "SET X=1", "q", 65535, "", 65535).lines, (TextLines{"SET X=1"}));

  // The start line goes with the block but the end line stays.
  EXPECT_EQ(delete_block({"1\n", "2\n", "start\n", "4\n", "5\n", "end\n", "7\n"}, "START", "End"),
            (TextLines{"1\n", "2\n", "end\n", "7\n"}));
  // When the end marker never comes, the rest of the file is deleted.
  EXPECT_EQ(delete_block({"1\n", "start\n", "3\n"}, "start", "end"), (TextLines{"1\n"}));
  EXPECT_EQ(replace_lines({"a\n", "LH C:\\MOUSE\\MOUSE.COM\n", "b"}, "mouse", ""),
            (TextLines{"a\n", "b"}));
  // A replacement gets a line end even where the line it replaces had none.
  EXPECT_EQ(replace_lines({"a\n", "x mouse"}, "mouse", "NEW"), (TextLines{"a\n", "NEW\n"}));
  // An empty search text matches no line.
  EXPECT_EQ(replace_lines({"a\n", "b\n"}, "", ""), (TextLines{"a\n", "b\n"}));

  // Leading spaces are skipped and only the first three letters are compared, so "remark" counts
  // as a REM line too.
  EXPECT_FALSE(batstr_exists({"REM mouse\n", "  rem mouse\n", "remark mouse\n"}, "mouse"));
  EXPECT_TRUE(batstr_exists({"REM mouse\n", "C:\\MOUSE\\MOUSE.COM\n"}, "mouse"));
}

// The functions on real batch files, through a script, with LF and with
// CR LF line ends in the script and in the files.
class ExtensionScript : public core_testing::ScriptTest,
                        public ::testing::WithParamInterface<const char*> {
 protected:
  std::string eol() const { return GetParam(); }
  // The script's lines, each ended with the line end under test.
  std::string script(std::initializer_list<std::string> lines) const {
    return functions_testing::script(lines, GetParam());
  }
  // Input files use the line end under test, whereas expected output goes through crlf: the
  // functions reduce each line end to "\n" on reading, and writing in text mode gives CR LF in
  // both runs.
  std::string text(std::initializer_list<std::string> lines) const {
    std::string s;
    for (const auto& l : lines) s += l + eol();
    return s;
  }
  std::string crlf(std::initializer_list<std::string> lines) const {
    std::string s;
    for (const auto& l : lines) s += l + "\r\n";
    return s;
  }
  std::int32_t integer(const char* name) { return var(project_, name).integer_value; }
  // "?" stands for a variable without a string, which keeps it apart from an empty one.
  std::string string(const char* name) { return var(project_, name).string_value.value_or("?"); }
};

TEST_P(ExtensionScript, EditsBatchFiles) {
  // The last line has no line end, so the first line appended later must not run into it.
  tmp_.file("AUTOEXEC.BAT", text({"@ECHO OFF", "PATH C:\\DOS;C:\\WINDOWS", "REM mouse",
                                  "LH C:\\MOUSE\\MOUSE.COM", "SET BLASTER=A220 I5 D1"}) +
                                "C:\\WINDOWS\\WIN");
  tmp_.file("SB/SB.CFG", text({"[card]", "Port=220, IRQ=5", "DMA=1"}));
  tmp_.file("CONFIG.SYS", "");
  keys("x");
  ASSERT_EQ(compile_script(script({
                "@DefineVars @Integer @AA @Integer @B @Integer @C @Integer @D @Integer @E",
                "  @QString @PORT @QString @NEXT @QString @CP @EndVars",
                "@BackUpFile(\"C:\\\\AUTOEXEC.BAT\", \"BAK\")",
                "@D = @BatStrExists(\"C:\\\\AUTOEXEC.BAT\", \"mouse\")",
                "@ReplaceFileStr(\"C:\\\\AUTOEXEC.BAT\", \"mouse\", \"\")",
                "@E = @BatStrExists(\"C:\\\\AUTOEXEC.BAT\", \"mouse\")",
                "@AA = @AddFileStr(\"C:\\\\AUTOEXEC.BAT\", \"SET SOUND=C:\\\\SB\", \"SET SOUND\")",
                "@B = @AddFileStr(\"C:\\\\AUTOEXEC.BAT\", \"C:\\\\SB\\\\INIT\", \"x\", 65535, "
                "\"PATH\", 1)",
                "@C = @AddFileStr(\"C:\\\\AUTOEXEC.BAT\", \"never\", \"x\", , \"NOWHERE\", 1)",
                "@DelFileBlk(\"C:\\\\AUTOEXEC.BAT\", \"BLASTER\", \"WIN\")",
                "@PORT = @ReadLine(\"C:\\\\SB\\\\SB.CFG\", 1, \"=\")",
                "@NEXT = @NextAvailSetting(\"220,240*,260\", @PORT)",
                "@CP = @StrCpy(@NEXT)",
                "@AddFileStr(\"C:\\\\CONFIG.SYS\", \"DEVICE=C:\\\\SB\\\\SB.SYS\", \"SB.SYS\")",
                "@ReturnValue(@HexToDec(\"8000\"))",
            })),
            -1)
      << screen();
  // The backup was taken before the edits, so it still has both mouse lines and the open last
  // line.
  EXPECT_EQ(slurp(tmp_ / "AUTOEXEC.BAK"),
            crlf({"@ECHO OFF", "PATH C:\\DOS;C:\\WINDOWS", "REM mouse", "LH C:\\MOUSE\\MOUSE.COM",
                  "SET BLASTER=A220 I5 D1"}) +
                "C:\\WINDOWS\\WIN");
  // The LH line gives the 1, as the REM line is skipped; the replacement with an empty text then
  // removes both, which makes @E 0.
  EXPECT_EQ(integer("@D"), 1);
  EXPECT_EQ(integer("@E"), 0);
  EXPECT_EQ(integer("@AA"), 1);
  EXPECT_EQ(integer("@B"), 1);
  EXPECT_EQ(integer("@C"), 0);
  // INIT follows the PATH line as its anchor. The block from BLASTER to WIN loses only the SET
  // BLASTER line, since the very next line holds the end marker and stays. SET SOUND was appended
  // without a line end and keeps that form through the later edits.
  EXPECT_EQ(slurp(tmp_ / "AUTOEXEC.BAT"),
            crlf({"@ECHO OFF", "PATH C:\\DOS;C:\\WINDOWS", "C:\\SB\\INIT", "C:\\WINDOWS\\WIN"}) +
                "SET SOUND=C:\\SB");
  EXPECT_FALSE(std::filesystem::exists(tmp_ / "KEVO.TMP"));
  EXPECT_FALSE(std::filesystem::exists(tmp_ / "kevo.tmp"));
  EXPECT_EQ(string("@PORT"), "220");
  EXPECT_EQ(string("@NEXT"), "260");
  EXPECT_EQ(string("@CP"), "260");
  EXPECT_EQ(slurp(tmp_ / "CONFIG.SYS"), "DEVICE=C:\\SB\\SB.SYS");  // an empty file: no lines
  EXPECT_EQ(main_return_value(), -32768);
}

// Files that cannot be opened leave everything as it was; the messages go
// to standard output, and the functions that wait for Enter take it.
TEST_P(ExtensionScript, MissingFiles) {
  tmp_.file("ONE.TXT", "x" + eol());
  // @ReplaceFileStr and @BackUpFile each wait for an Enter after their report; the x is left for
  // @Pause.
  keys("{Enter}{Enter}x");
  ASSERT_EQ(compile_script(script({
                "@DefineVars @QString @L @Integer @N @EndVars",
                "@L = @ReadLine(\"C:\\\\ONE.TXT\", 0) @N = @BatStrExists(\"C:\\\\ONE.TXT\", \"x\")",
                "@L = @ReadLine(\"C:\\\\NONE.TXT\", 0)",
                "@N = @BatStrExists(\"C:\\\\NONE.BAT\", \"x\")",
                "@ReplaceFileStr(\"C:\\\\NONE.BAT\", \"x\", \"y\")",
                "@BackUpFile(\"C:\\\\NONE.BAT\", \"BAK\")",
                "@DelFileBlk(\"C:\\\\NONE.BAT\", \"a\", \"b\")",
                "@Display @Pause @EndDisplay",
            })),
            -1)
      << screen();
  // The functions keep the values they had.
  EXPECT_EQ(string("@L"), "x\n");
  // The handler returns before it sets a result, so the 1 from ONE.TXT remains.
  EXPECT_EQ(integer("@N"), 1);
  EXPECT_NE(screen().find("error opening C:\\NONE.BAT"), std::string::npos) << screen();
  EXPECT_NE(screen().find("error opening test file"), std::string::npos) << screen();
  EXPECT_FALSE(std::filesystem::exists(tmp_ / "NONE.BAK"));
}

TEST_P(ExtensionScript, ChangeDriveAndCursor) {
  vm::Profile p;
  p.drives = {testing_support::fixed_drive('D', tmp_ / "D")};
  tmp_.dir("D");
  // The machine needs drive D before the script runs, or the change to it could not succeed.
  boot(p);
  keys("x");
  // Only the first character of the drive text counts, in either case: "d" gives 'D' - 'A' = 3.
  ASSERT_EQ(compile_script(script({"@DefineVars @Integer @AA @Integer @B @Integer @SC @EndVars",
                                   "@AA = @ChangeDrive(\"d:\\\\\")", "@B = @ChangeDrive(\"Q\")",
                                   "@SC = @SetCursor(3)"})),
            -1)
      << screen();
  EXPECT_EQ(integer("@AA"), 0);
  EXPECT_EQ(integer("@B"), -1);
  // The failed change to Q leaves D current.
  EXPECT_EQ(dos::get_drive(), 3);
  EXPECT_EQ(integer("@SC"), 3);
  EXPECT_EQ(highcursor(), 3);
}

INSTANTIATE_TEST_SUITE_P(LineEnds, ExtensionScript, ::testing::Values("\n", "\r\n"),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores, so the line
                           // ends themselves cannot serve as names.
                           return std::string(info.param) == "\n" ? "LF" : "CRLF";
                         });

}  // namespace
