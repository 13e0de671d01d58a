// The @SetAutoexec and @SetConfig blocks as a script writes them.
#include "install/script/directives.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "install/core/core_testing.h"
#include "install/core/test_project.h"
#include "install/core/var.h"
#include "install/script/planout.h"

namespace {

using core_testing::kProject;
using Nodes = std::vector<std::string>;

// Keeps only the values of what build_node_list returns, so each case below compares a plain list
// of strings.
Nodes nodes_of(std::string_view text) { return build_node_list(text).values; }

// A part between semicolons gives at most one node. Path characters are taken from the first one
// found, and whatever follows the first other character is dropped up to the next semicolon. In
// "|x|y;" the leading bar is passed over, x is the node, and y is lost.
TEST(NodeSplitting, PartsAndPathCharacters) {
  struct Case {
    const char* text;
    Nodes nodes;
  };
  const Case cases[] = {
      {"C:\\A;;  C:\\B  ;", {"C:\\A", "C:\\B"}},  // empty parts skipped, blanks dropped
      {"A220 I5 D1", {"A220"}},                   // a space ends a node
      {";;  ;", {}},
      {"", {}},
      {"|x|y;  <>  ;C:\\{A}_$~1", {"x", "C:\\{A}_$"}},  // cut at the first other character
      {"d:\\`q`!%'()-@#&.;e:/f", {"d:\\`q`!%'()-@#&.", "e:/f"}},
      {"\x82\xe9;C:\\\x82X", {"C:\\"}},  // characters above 127 are no path characters
  };
  // The input is printed on a mismatch, because the lists alone would not tell which case failed.
  for (const Case& c : cases) EXPECT_EQ(nodes_of(c.text), c.nodes) << c.text;

  // get_next_node takes its cursor by reference and moves it past the node and its semicolon, so
  // repeated calls walk the text. An exhausted cursor gives nullopt, not an empty node.
  std::string_view cursor = "A;B";
  EXPECT_EQ(get_next_node(cursor), "A");
  EXPECT_EQ(cursor, "B");
  EXPECT_EQ(get_next_node(cursor), "B");
  EXPECT_EQ(get_next_node(cursor), std::nullopt);
}

// The tests reach the directives only through whole scripts: each block is put after kProject,
// compiled, and then judged by the plan left in project_ or by the message shown.
class Directives : public core_testing::ScriptTest {
 protected:
  // A result of -1 means the script ran through without ending the program. ASSERT_EQ leaves only
  // this helper when it fails, so the calling test still goes on to its next line.
  void read(const std::string& blocks) {
    keys("x");
    ASSERT_EQ(compile_script(kProject + blocks), -1) << shown();
  }
  // Returns a string, so it has to use EXPECT_EQ: gtest's ASSERT macros work only in functions
  // returning void.
  std::string fails(const std::string& blocks) {
    EXPECT_EQ(compile_script(kProject + blocks), 1);  // a fatal error
    return shown();
  }
};

// One block holds each kind of entry, and the whole is read with both line endings. The statement
// inside @If counts as well, which makes it the third set.
TEST_F(Directives, AutoexecBlock) {
  for (const char* eol : {"\r\n", "\n"}) {
    // Cleared on each pass, so that the "\n" pass cannot succeed on the plan left by the "\r\n"
    // pass.
    project_.autoexec = nullptr;
    const std::string e = eol;
    // Two levels of escapes apply: four backslashes here are two in the script and one in the
    // value. A doubled @ in a script string likewise gives a single one, so "@@PATHFIND" is stored
    // as @PATHFIND.
    read("@SetAutoexec" + e + "  @Path = \"C:\\\\A;;  C:\\\\B  ;\"" + e +
         "  @Verbatim \"SETUP.EXE /Q\"" + e + "  @Verbatim \"@@PATHFIND\"" + e +
         "  @SetReplace(\"TEMP\", \"C:\\\\TMP DIR\")" + e +
         "  @SetAppend(\"Sound\", \"C:\\\\SB X Y\")" + e + "  @If (@True)" + e +
         "    @SetPrepend(\"DIRS\", \"D:\\\\1;D:\\\\2\")" + e + "  @EndIf" + e +
         "  @Overwrite @Terse" + e + "@EndAutoexec" + e);
    ASSERT_NE(project_.autoexec, nullptr);
    const AutoexecPlan& plan = *project_.autoexec;
    EXPECT_EQ(plan.path_nodes, (Nodes{"C:\\A", "C:\\B"}));
    EXPECT_EQ(plan.verbatim, (Nodes{"SETUP.EXE /Q", "@PATHFIND"}));
    EXPECT_EQ(plan.mode, kModeOverwrite);
    EXPECT_EQ(plan.plan_flags & kPlanVerbose, 0);
    ASSERT_EQ(plan.sets.size(), 3u);
    EXPECT_EQ(plan.sets[0].kind, kSetReplace);
    EXPECT_EQ(plan.sets[0].name, "TEMP");
    EXPECT_EQ(plan.sets[0].values, (Nodes{"C:\\TMP DIR"}));  // the whole value
    // @SetAppend and @SetPrepend split their value into nodes as @Path does, unlike @SetReplace.
    // "C:\SB X Y" therefore keeps only C:\SB, since a space ends the node.
    EXPECT_EQ(plan.sets[1].kind, kSetAppend);
    EXPECT_EQ(plan.sets[1].values, (Nodes{"C:\\SB"}));
    EXPECT_EQ(plan.sets[2].kind, kSetPrepend);
    EXPECT_EQ(plan.sets[2].values, (Nodes{"D:\\1", "D:\\2"}));
  }
}

// The parts of the plan follow different rules. Path nodes and verbatim lines outlive a later
// block that does not mention them, while the sets, the mode and the verbose flag start afresh
// with every block.
TEST_F(Directives, LaterBlocksResetEarlierOnes) {
  read(
      "@SetAutoexec @Path \"C:\\\\A\" @Verbatim \"ONE\" @Verbatim \"TWO\"\r\n"
      "  @SetReplace(\"X\", \"1\") @Overwrite @Terse @EndAutoexec\r\n"
      "@SetAutoexec @SetAppend(\"Y\", \"2\") @EndAutoexec\r\n");
  const AutoexecPlan& plan = *project_.autoexec;
  EXPECT_EQ(plan.path_nodes, (Nodes{"C:\\A"}));
  EXPECT_EQ(plan.verbatim, (Nodes{"ONE", "TWO"}));
  ASSERT_EQ(plan.sets.size(), 1u);
  EXPECT_EQ(plan.sets[0].name, "Y");
  EXPECT_EQ(plan.mode, kModeScreenProto);
  EXPECT_NE(plan.plan_flags & kPlanVerbose, 0);

  // Here the second block names both @Path and @Verbatim, and its entries replace the earlier ones
  // instead of being added to them.
  read(
      "@SetAutoexec @Verbatim \"ONE\" @Verbatim \"TWO\" @Path \"C:\\\\A\" @EndAutoexec\r\n"
      "@SetAutoexec @Verbatim \"THREE\" @Path \"D:\\\\B;E:\\\\C\" @EndAutoexec\r\n");
  EXPECT_EQ(project_.autoexec->verbatim, (Nodes{"THREE"}));
  EXPECT_EQ(project_.autoexec->path_nodes, (Nodes{"D:\\B", "E:\\C"}));
}

// Devices gather in script order with their arguments, and the drive letter is stored in upper
// case however it was typed.
TEST_F(Directives, ConfigBlock) {
  read(
      "@SetConfig\r\n  @Files = 30\r\n  @Buffers=20\r\n  @LastDrive =  q\r\n"
      "  @Device = \"C:\\\\SB\\\\DRV.SYS /X\"\r\n  @Device = \"C:\\\\SB\\\\TWO.SYS\"\r\n"
      "  @DiskProto\r\n@EndConfig\r\n");
  const ConfigPlan& plan = *project_.config;
  EXPECT_EQ(plan.files, 30);
  EXPECT_EQ(plan.buffers, 20);
  EXPECT_EQ(plan.lastdrive, 'Q');
  EXPECT_EQ(plan.devices, (Nodes{"C:\\SB\\DRV.SYS /X", "C:\\SB\\TWO.SYS"}));
  EXPECT_EQ(plan.mode, kModeDiskProto);

  // The second block gives only @Buffers. The file count and the device list stay from the first
  // block, but the mode and the verbose flag return to their defaults, so the earlier @Terse no
  // longer holds.
  read(
      "@SetConfig @Files = 30 @LastDrive = Q @Device = \"A.SYS\" @Terse @EndConfig\r\n"
      "@SetConfig @Buffers = 5 @EndConfig\r\n");
  const ConfigPlan& again = *project_.config;
  EXPECT_EQ(again.files, 30);  // kept
  EXPECT_EQ(again.buffers, 5);
  EXPECT_EQ(again.lastdrive, 0);  // cleared by every block
  EXPECT_EQ(again.devices, (Nodes{"A.SYS"}));
  EXPECT_EQ(again.mode, kModeScreenProto);
  EXPECT_NE(again.plan_flags & kPlanVerbose, 0);
}

// Each case must stop with a fatal error and show its message. The words checked inside @Verbatim
// are matched in any case and may end at a tab, as "Path\tC:" shows.
TEST_F(Directives, Refusals) {
  std::string verbatims;
  // Numbers 0 to 254 make 255 lines, a count that is refused; LimitsHoldExactly covers 254, which
  // is accepted.
  for (int i = 0; i < 255; ++i) verbatims += "@Verbatim \"ECHO " + std::to_string(i) + "\"\r\n";
  std::string devices;
  for (int i = 0; i < 510; ++i) devices += "@Device = \"D" + std::to_string(i) + ".SYS\"\r\n";
  struct Case {
    std::string blocks, message;
  };
  const Case cases[] = {
      {"@SetAutoexec @Path \"A\" @Path \"B\" @EndAutoexec", "only 1 PATH command allowed"},
      {"@SetAutoexec @Path = 5 @EndAutoexec", "\"a PATH node\" expected but not found"},
      {"@SetAutoexec @Path : \"A\" @EndAutoexec", "\"=\" expected but not found"},
      {"@SetAutoexec @Verbatim ECHO @EndAutoexec",
       "\"a quoted text string\" expected but not found"},
      {"@SetAutoexec @Verbatim \"set X=1\" @EndAutoexec",
       "Do not use @Verbatim for SET commands; use @SetReplace()"},
      {"@SetAutoexec @Verbatim \"Path\tC:\\\\\" @EndAutoexec",
       "Do not use @Verbatim for PATH commands; use @Path"},
      {"@SetAutoexec " + verbatims + "@EndAutoexec", "only 255 @VERBATIM commands allowed"},
      {"@SetAutoexec @SetAppend(\"path\", \"C:\\\\X\") @EndAutoexec",
       "Don't use an @Set... on the PATH variable; use @Path instead."},
      {"@SetAutoexec @Files = 20 @EndAutoexec", "\"@FILES\" was not expected"},
      {"@SetAutoexec @Path \"A\"", "\"end of file\" was not expected"},
      {"@SetConfig @LastDrive = 5 @EndConfig",
       "\"5 as a parameter to @LASTDRIVE\" was not expected"},
      {"@SetConfig @Device = DRV.SYS @EndConfig", "\"a DEVICE name\" expected but not found"},
      {"@SetConfig " + devices + "@EndConfig", "only 510 @DEVICE commands allowed"},
      {"@SetConfig @Files = 7 @EndConfig", "7 is too low for @FILES -- number must be at least 8"},
      {"@SetConfig @Files = 256 @EndConfig", "256 is too high for @FILES"},
      {"@SetConfig @Buffers = 0 @EndConfig", "0 is too low for @BUFFERS"},
      {"@SetConfig @Shell = \"X\" @EndConfig", "\"@SHELL\" was not expected"},
      {"@SetConfig @Stacks @EndConfig", "\"@STACKS\" was not expected"},
  };
  for (const Case& c : cases) {
    const std::string shown = fails(c.blocks + "\r\n");
    // The message is searched for rather than compared whole, since more may be shown around it.
    // Only 60 characters of the block are printed, because two of the cases hold hundreds of
    // lines.
    EXPECT_NE(shown.find(c.message), std::string::npos) << c.blocks.substr(0, 60) << "\n" << shown;
  }
}

TEST_F(Directives, LimitsHoldExactly) {
  std::string verbatims;
  // 253 numbered lines and the SETUP line after them make 254.
  for (int i = 0; i < 253; ++i) verbatims += "@Verbatim \"ECHO " + std::to_string(i) + "\"\r\n";
  read("@SetAutoexec " + verbatims + "@Verbatim \"SETUP\" @EndAutoexec\r\n");
  EXPECT_EQ(project_.autoexec->verbatim.size(), 254u);
  EXPECT_EQ(project_.autoexec->verbatim.back(), "SETUP");  // a program name, not the SET word
}

// --plan shows what the blocks collected.
TEST_F(Directives, PlanShowsTheDirectives) {
  // With no blocks at all, the text plan leaves the section out, while the JSON still names both
  // keys with null.
  read("");
  EXPECT_EQ(plan_text(project_).find("AUTOEXEC.BAT"), std::string::npos);
  EXPECT_NE(plan_json(project_).find("\"autoexec\": null,\n  \"config\": null,\n"),
            std::string::npos);
  read(
      "@SetAutoexec @Overwrite @Path \"C:\\\\SB16;C:\\\\DOS\" @SetReplace(\"TEMP\", "
      "\"C:\\\\TMP\")\r\n"
      "  @SetPrepend(\"SOUND\", \"C:\\\\A;C:\\\\B\") @Verbatim \"LH MOUSE\" @EndAutoexec\r\n"
      "@SetConfig @Terse @Files = 30 @LastDrive = q @Device = \"C:\\\\SB16\\\\X.SYS /D\" "
      "@EndConfig\r\n");
  const std::string text = plan_text(project_);
  // A single search over the joined lines also fixes their order: path nodes, then sets, then
  // verbatim lines, whatever the order in the script. "changes listed" goes with the verbose flag,
  // so the @Terse config block lacks it, and the unset @Buffers gets no line.
  EXPECT_NE(text.find("\nAUTOEXEC.BAT (overwrite, changes listed)\n"
                      "  PATH gets C:\\SB16\n"
                      "  PATH gets C:\\DOS\n"
                      "  SET TEMP replace: C:\\TMP\n"
                      "  SET SOUND prepend: C:\\A C:\\B\n"
                      "  line LH MOUSE\n"
                      "\nCONFIG.SYS (screen)\n"
                      "  FILES at least 30\n"
                      "  LASTDRIVE at least Q\n"
                      "  DEVICE=C:\\SB16\\X.SYS /D\n"),
            std::string::npos)
      << text;
  const std::string json = plan_json(project_);
  EXPECT_NE(json.find("\"autoexec\": {\"mode\": \"overwrite\", \"verbose\": true, \"path\": ["),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("{\"kind\": \"prepend\", \"name\": \"SOUND\", \"values\": ["),
            std::string::npos);
  // A number the script did not set appears as null here, so the key is present even where the
  // text plan has no line.
  EXPECT_NE(json.find("\"config\": {\"mode\": \"screen\", \"verbose\": false, \"files\": 30, "
                      "\"buffers\": null, \"lastdrive\": \"Q\", \"devices\": ["),
            std::string::npos)
      << json;
}

}  // namespace
