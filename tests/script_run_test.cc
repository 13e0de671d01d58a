// Whole runs of the installer: `diskset-install` started headless on a
// small INSTALL.DAT, with a key script; the screens at its key waits, its
// exit code and what the script left behind are checked.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "install/core/test_project.h"
#include "platform/test_support.h"
#include "tests/installer_run.h"

namespace {

namespace fs = std::filesystem;
using testing_support::slurp;
using testing_support::TempDir;

using testing_support::bin_dir;

using core_testing::kProject;

using installer_run::Outcome;

class ScriptRun : public ::testing::Test {
 protected:
  ScriptRun() {
    fs::create_directories(disk1_);
    fs::create_directories(disk2_);
    fs::create_directories(c_);
  }

  // Runs the installer from A:\ with the floppy's two disks and C:.
  Outcome run(const std::string& keys) {
    return installer_run::run({"--floppy", "A=" + disk1_.string() + "," + disk2_.string(),
                               "--drive", "C=" + c_.string(), "--keys-text", keys},
                              tmp_ / "screens.txt");
  }

  void script(const std::string& text) { tmp_.file("disk1/INSTALL.DAT", text); }
  static bool has(const std::string& screen, const std::string& text) {
    return screen.find(text) != std::string::npos;
  }

  TempDir tmp_;
  fs::path disk1_ = tmp_ / "disk1", disk2_ = tmp_ / "disk2", c_ = tmp_ / "c";
};

TEST_F(ScriptRun, QuestionsDisplaysAndTheReturnValue) {
  script(kProject +
         "@DefineVars\r\n"
         "  @QString @WHO = \"nobody\"\r\n"
         "  @Integer @COUNT @Dir @WHERE = \"c:\\\\apps\\\\demo\" @Drive @DRV = C\r\n"
         "@EndVars\r\n"
         "@Simulate @CPU = 86 @EndSimulate\r\n"
         "@GetString @WHO Who are you? @Default = \"me\" @EndString\r\n"
         "@GetInteger @COUNT How many? @Default = 3 @Prompt = \" Copies: \" @EndInteger\r\n"
         "LOOP: @If (@COUNT > 1) @COUNT = (@COUNT - 1) @Goto LOOP @EndIf\r\n"
         "@Display\r\n"
         "@If (@CPU == 86) An 8086 @Else Not an 8086 @EndIf for @WHO,\r\n"
         "count @COUNT in @WHERE on @DRV: @@ line @SCRIPTLINE\r\n"
         "@Pause\r\n"
         "@EndDisplay\r\n"
         "@ReturnValue(@COUNT + 41)\r\n");
  const Outcome r = run("{Esc}you{Enter}{Enter}x");
  EXPECT_EQ(r.code, 42);
  ASSERT_EQ(r.screens.size(), 7u);  // one at each key
  EXPECT_TRUE(has(r.screens[0], "Who are you?")) << r.screens[0];
  EXPECT_TRUE(has(r.screens[0], " Enter Text: "));
  EXPECT_TRUE(has(r.screens[0], "║  me ")) << r.screens[0];
  EXPECT_TRUE(has(r.screens[4], "║  you ")) << r.screens[4];
  EXPECT_TRUE(has(r.screens[5], "How many?")) << r.screens[5];
  EXPECT_TRUE(has(r.screens[5], " Copies: "));
  EXPECT_TRUE(has(r.screens[5], "║  3 ")) << r.screens[5];
  EXPECT_TRUE(has(r.screens[6], "An 8086  for you,")) << r.screens[6];
  EXPECT_TRUE(has(r.screens[6], "count 1 in \\APPS\\DEMO on C: @ line 17")) << r.screens[6];
  EXPECT_TRUE(has(r.screens[6], "Press any key to continue ..."));
}

TEST_F(ScriptRun, EmptyAnswers) {
  script(kProject +
         "@DefineVars @QString @WHO = \"x\" @Integer @N = 9 @EndVars\r\n"
         "@GetString @WHO @EndString\r\n"
         "@GetInteger @N @EndInteger\r\n"
         "@If (@N == 0) @If (\"\" == \"\") @ReturnValue(5) @EndIf @EndIf\r\n");
  const Outcome r = run("{Esc}{Enter}{Esc}{Enter}");
  EXPECT_EQ(r.code, 5);
}

// A script whose first statement is wrong stops with the error window
// naming the line; only Esc ends the wait; the exit code is the return value.
TEST_F(ScriptRun, DiagnosticsEndTheRun) {
  script("\r\n// a comment\r\n@Display Hello @EndDisplay\r\n");
  Outcome r = run("x{Enter}{Esc}");
  EXPECT_EQ(r.code, 0);
  ASSERT_EQ(r.screens.size(), 3u);
  for (const auto& s : r.screens) {
    EXPECT_TRUE(has(s, "Line: 3 Syntax Error:")) << s;
    EXPECT_TRUE(has(s, "\"@DEFINEPROJECT\" expected but not found"));
    EXPECT_TRUE(has(s, "Press the [Esc] key..."));
  }
  script(kProject + "@ReturnValue(2)\r\n@If (1)\r\n  @Bogus\r\n@EndIf\r\n");
  r = run("{Esc}");
  EXPECT_EQ(r.code, 2);
  ASSERT_EQ(r.screens.size(), 1u);
  EXPECT_TRUE(has(r.screens[0], "Line: 9 Syntax Error:")) << r.screens[0];
  EXPECT_TRUE(has(r.screens[0], "\"@BOGUS\" was not expected"));
}

TEST_F(ScriptRun, CtrlCAsksWhetherToEnd) {
  script(kProject + "@ReturnValue(6)\r\n@Display text @Pause @EndDisplay\r\n@ReturnValue(1)\r\n");
  Outcome r = run("{Ctrl+C}nx");
  EXPECT_EQ(r.code, 1);
  ASSERT_EQ(r.screens.size(), 3u);
  EXPECT_TRUE(has(r.screens[1], "Do you wish to terminate installation (Y/N)?")) << r.screens[1];
  r = run("{Ctrl+C}y");
  EXPECT_EQ(r.code, 6);
}

TEST_F(ScriptRun, ChainToTheNextDisk) {
  script(kProject + "@DefineVars @QString @FROM = \"disk 1\" @EndVars\r\n@Chain(\"Disk 2\")\r\n");
  tmp_.file("disk2/DISK.ID", "Demo\r\n1.0\r\nDisk 2\r\n");
  tmp_.file("disk2/INSTALL.DAT", "@Display Now on disk 2, from @FROM. @Pause @EndDisplay\r\n");
  const Outcome r = run("{swap A}rx");
  EXPECT_EQ(r.code, 0);
  ASSERT_EQ(r.screens.size(), 2u);
  EXPECT_TRUE(has(r.screens[0], "Please place the distribution disk labeled")) << r.screens[0];
  EXPECT_TRUE(has(r.screens[1], "Now on disk 2, from disk 1.")) << r.screens[1];
}

// @Execute hands the machine to another program: the installer does not
// come back, and the program's exit code ends the run.
TEST_F(ScriptRun, FinishExecutesAHostProgram) {
  tmp_.file("c/MARK.BAT", "#!/bin/sh\necho \"$1\" > \"$(dirname \"$0\")/MARKER.TXT\"\nexit 7\n");
  fs::permissions(c_ / "MARK.BAT", fs::perms::owner_all, fs::perm_options::add);
  script(kProject +
         "@Finish\r\nAll done @Pause\r\n@Execute (\"C:\\\\MARK.BAT\", \"C:\\\\README.TXT\")\r\n"
         "@EndFinish\r\n@Display never @Pause @EndDisplay\r\n");
  const Outcome r = run("x");
  EXPECT_EQ(r.code, 7);
  ASSERT_EQ(r.screens.size(), 1u);
  EXPECT_TRUE(has(r.screens[0], "All done")) << r.screens[0];
  EXPECT_EQ(slurp(c_ / "MARKER.TXT"), "C:\\README.TXT\n");
  // The machine's state reached the program without a file left behind.
  for (const auto& e : fs::directory_iterator(fs::temp_directory_path())) {
    if (e.path().filename().string().rfind("diskset-state-", 0) == 0) {
      EXPECT_EQ(slurp(e.path()).find(tmp_.path().string()), std::string::npos) << e.path();
    }
  }
}

}  // namespace
