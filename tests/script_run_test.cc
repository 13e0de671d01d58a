// Whole runs of the installer: `diskset-install` started headless on a
// small INSTALL.DAT, with a key script; the screens at its key waits, its
// exit code and what the script left behind are checked.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <map>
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
using core_testing::LineEnds;

using installer_run::Outcome;

// Every whole run is made with scripts of both line ends (the parameter).
class ScriptRun : public ::testing::TestWithParam<LineEnds> {
 protected:
  ScriptRun() {
    fs::create_directories(disk1_);
    fs::create_directories(disk2_);
    fs::create_directories(c_);
  }

  // Runs the installer from A:\ with the floppy's two disks and C:.
  Outcome run(const std::string& keys, const std::vector<std::string>& options = {}) {
    return run_with(keys, "A=" + disk1_.string() + "," + disk2_.string(), options);
  }
  Outcome run_with(const std::string& keys, const std::string& floppy,
                   const std::vector<std::string>& options = {}) {
    std::vector<std::string> args = {"--floppy",         floppy,        "--drive",
                                     "C=" + c_.string(), "--keys-text", keys};
    args.insert(args.end(), options.begin(), options.end());
    return installer_run::run(args, tmp_ / "screens.txt");
  }

  // Writes a script (given with CR LF) with the line ends of this run.
  void script(const std::string& text, const std::string& name = "disk1/INSTALL.DAT") {
    tmp_.file(name, core_testing::with_line_ends(text, GetParam()));
  }
  static bool has(const std::string& screen, const std::string& text) {
    return screen.find(text) != std::string::npos;
  }

  TempDir tmp_;
  fs::path disk1_ = tmp_ / "disk1", disk2_ = tmp_ / "disk2", c_ = tmp_ / "c";
};

INSTANTIATE_TEST_SUITE_P(, ScriptRun, testing::ValuesIn(core_testing::kBothLineEnds),
                         [](const auto& info) { return core_testing::line_ends_name(info.param); });

TEST_P(ScriptRun, QuestionsDisplaysAndTheReturnValue) {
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

// Labels on lines of their own, jumped to backward and forward; the last
// one ends the file without a line end.
TEST_P(ScriptRun, LabelsOnLinesOfTheirOwn) {
  script(kProject +
         "@DefineVars @Integer @N = 0 @EndVars\r\n"
         "@Goto FORWARD\r\n"
         "BACK:\r\n"
         "@N = (@N + 1)\r\n"
         "@If (@N < 3) @Goto BACK @EndIf\r\n"
         "@ReturnValue(@N)\r\n"
         "@Goto END\r\n"
         "FORWARD:\r\n"
         "@Goto BACK\r\n"
         "END:");
  const Outcome r = run("");
  EXPECT_EQ(r.code, 3);
  EXPECT_TRUE(r.screens.empty());
}

// The start-up file directives are applied after the script has been read,
// AUTOEXEC.BAT before CONFIG.SYS, each with its closing message.
TEST_P(ScriptRun, StartUpFilesEditedAfterTheScript) {
  tmp_.file("c/AUTOEXEC.BAT", "@ECHO OFF\nPATH C:\\DOS\n");
  tmp_.file("c/CONFIG.SYS", "FILES=20\r\n");
  script(kProject + "@SetAutoexec @Overwrite @Path = \"C:\\\\DEMO\"\r\n@EndAutoexec\r\n" +
         "@SetConfig\r\n  @Overwrite @Files = 30\r\n@EndConfig\r\n@ReturnValue(3)\r\n");
  const Outcome r = run("xx", {"--result", (tmp_ / "result.json").string()});
  EXPECT_EQ(r.code, 3);
  ASSERT_EQ(r.screens.size(), 2u);
  EXPECT_TRUE(has(r.screens[0], "The AUTOEXEC.BAT file on drive C: has been created/modified."));
  EXPECT_TRUE(has(r.screens[1], "The CONFIG.SYS file on drive C: has been created/modified."));
  EXPECT_EQ(slurp(c_ / "AUTOEXEC.BAT"), "@ECHO OFF\r\nPATH C:\\DOS;C:\\DEMO\r\n");
  EXPECT_EQ(slurp(c_ / "AUTOEXEC.BAK"), "@ECHO OFF\nPATH C:\\DOS\n");
  EXPECT_EQ(slurp(c_ / "CONFIG.SYS"), "FILES=30\r\n");
  EXPECT_EQ(slurp(c_ / "CONFIG.BAK"), "FILES=20\r\n");
  // The result file names both files and their backups.
  const auto result = installer_run::read_result(tmp_ / "result.json");
  EXPECT_EQ(result.at("ending"), "finished");
  EXPECT_EQ(result.at("exit_code"), "3");
  EXPECT_EQ(result.at("system_files.0.path"), "C:\\AUTOEXEC.BAT");
  EXPECT_EQ(result.at("system_files.0.backup"), "C:\\AUTOEXEC.BAK");
  EXPECT_EQ(result.at("system_files.1.path"), "C:\\CONFIG.SYS");
  EXPECT_EQ(result.at("system_files.1.backup"), "C:\\CONFIG.BAK");
  EXPECT_FALSE(result.contains("system_files.2.path"));
}

// The run killed before each of its file operations in turn, until a run
// ends by itself: after every kill the original AUTOEXEC.BAT and CONFIG.SYS
// are whole under their own names or their backups', and under its own
// name is the original, the whole new text, or nothing (the original being
// under the backup's name).
TEST_P(ScriptRun, StartUpFilesSurviveAKillAtEveryStep) {
  struct File {
    const char* name;
    const char* backup;
    std::string before, after;
  };
  const File files[] = {{"AUTOEXEC.BAT", "AUTOEXEC.BAK", "@ECHO OFF\nPATH C:\\DOS\n",
                         "@ECHO OFF\r\nPATH C:\\DOS;C:\\DEMO\r\n"},
                        {"CONFIG.SYS", "CONFIG.BAK", "FILES=20\r\n", "FILES=30\r\n"}};
  script(kProject + "@SetAutoexec @Overwrite @Path = \"C:\\\\DEMO\"\r\n@EndAutoexec\r\n" +
         "@SetConfig\r\n  @Overwrite @Files = 30\r\n@EndConfig\r\n@ReturnValue(3)\r\n");
  const auto text = [&](const char* name) {
    return fs::exists(c_ / name) ? slurp(c_ / name) : std::string("(none)");
  };
  for (unsigned n = 0;; ++n) {
    SCOPED_TRACE("killed before file operation " + std::to_string(n + 1));
    fs::remove_all(c_);
    for (const File& f : files) {
      tmp_.file("c/" + std::string(f.name), f.before);
      tmp_.file("c/" + std::string(f.backup), "an older backup\r\n");
    }
    tmp_.file("kill.toml", "[fault.kill]\nafter = " + std::to_string(n) + "\n");
    const Outcome r = run("xx", {"--machine", (tmp_ / "kill.toml").string()});
    for (const File& f : files) {
      SCOPED_TRACE(f.name);
      EXPECT_TRUE(text(f.name) == f.before || text(f.backup) == f.before);
      EXPECT_TRUE(text(f.name) == f.before || text(f.name) == f.after ||
                  (text(f.name) == "(none)" && text(f.backup) == f.before))
          << text(f.name);
    }
    if (r.code != -1) {  // not killed: the run went through
      EXPECT_EQ(r.code, 3);
      for (const File& f : files) EXPECT_EQ(text(f.name), f.after);
      EXPECT_GT(n, 10u);
      break;
    }
    ASSERT_LT(n, 1000u);
  }
}

TEST_P(ScriptRun, EmptyAnswers) {
  script(kProject +
         "@DefineVars @QString @WHO = \"x\" @Integer @N = 9 @EndVars\r\n"
         "@GetString @WHO @EndString\r\n"
         "@GetInteger @N @EndInteger\r\n"
         "@If (@N == 0) @If (\"\" == \"\") @ReturnValue(5) @EndIf @EndIf\r\n");
  const Outcome r = run("{Esc}{Enter}{Esc}{Enter}");
  EXPECT_EQ(r.code, 5);
}

// The answers given, in order, go to the result file: the menu item
// chosen, the boxes ticked, the text and the number entered (typed after
// the variables' values).
TEST_P(ScriptRun, AnswersInTheResultFile) {
  script(kProject +
         "@DefineVars @QString @WHO = \"x\" @Integer @N = 9 @EndVars\r\n"
         "@GetOption @Option 1 = \"First\" @Option 2 = \"Second\" @EndOption\r\n"
         "@GetGroups @Prompt = \"Parts\" @CheckBox @Set A = \"Aye\" @Set B = \"Bee\" "
         "@EndGroups\r\n"
         "@GetString @WHO @Prompt = \"Your name:\" @EndString\r\n"
         "@GetInteger @N @EndInteger\r\n");
  const Outcome r = run("{Down}{Enter}{Down}+{Enter}Ann{Enter}42{Enter}",
                        {"--result", (tmp_ / "r.json").string()});
  EXPECT_EQ(r.code, 0);
  const auto result = installer_run::read_result(tmp_ / "r.json");
  const std::map<std::string, std::string> expected = {
      {"answers.0.kind", "menu"},
      {"answers.0.prompt", ""},
      {"answers.0.answer", "Second"},
      {"answers.1.kind", "check-boxes"},
      {"answers.1.prompt", "Parts"},
      {"answers.1.checked.0", "Bee"},
      {"answers.2.kind", "string"},
      {"answers.2.prompt", "Your name:"},
      {"answers.2.answer", "xAnn"},
      {"answers.3.kind", "number"},
      {"answers.3.prompt", " Enter Number: "},
      {"answers.3.answer", "942"},
  };
  for (const auto& [key, value] : expected) {
    EXPECT_EQ(result.contains(key) ? result.at(key) : "(none)", value) << key;
  }
  EXPECT_FALSE(result.contains("answers.1.checked.1"));
  EXPECT_FALSE(result.contains("answers.4.kind"));
}

// A script whose first statement is wrong stops with the error window
// naming the line; only Esc ends the wait; the exit code is the return
// value, or 1 when the script set none.
TEST_P(ScriptRun, DiagnosticsEndTheRun) {
  script("\r\n// a comment\r\n@Display Hello @EndDisplay\r\n");
  Outcome r = run("x{Enter}{Esc}");
  EXPECT_EQ(r.code, 1);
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

// Expressions, function calls and skipped @If blocks nested without end
// stop with a syntax error naming the line, through the error window,
// instead of running the stack out.
TEST_P(ScriptRun, DeepNestingIsASyntaxError) {
  const std::size_t n = 40000;
  std::string nested_calls, skipped_ifs = "@If (0)";
  for (std::size_t i = 0; i < n; ++i) {
    nested_calls += "@ReturnValue(";
    skipped_ifs += " @If (1)";
  }
  const std::string cases[] = {
      "@ReturnValue(" + std::string(n, '(') + "1" + std::string(n, ')') + ")",
      "@ReturnValue(" + std::string(n, '-') + "1)",
      "@ReturnValue(" + std::string(n, '!') + "1)",
      nested_calls,
      skipped_ifs,
  };
  for (const std::string& expression : cases) {
    SCOPED_TRACE(expression.substr(0, 20));
    script(kProject + "@ReturnValue(3)\r\n@Display deep @EndDisplay\r\n" + expression +
           "\r\n@ReturnValue(4)\r\n");
    const Outcome r = run("{Esc}");
    EXPECT_EQ(r.code, 3);
    ASSERT_EQ(r.screens.size(), 1u);
    EXPECT_TRUE(has(r.screens[0], "Line: 9 Syntax Error:")) << r.screens[0];
    EXPECT_TRUE(has(r.screens[0], "\"nesting deeper than 100\" was not expected"));
  }
}

// A script that loops for ever can be stopped: the break key that comes
// while it works brings the question, and --timeout ends an unattended run
// with its last screen on standard error and exit code 124.
TEST_P(ScriptRun, ARunawayScriptCanBeStopped) {
  script(kProject + "@ReturnValue(7)\r\nLOOP:\r\n@Goto LOOP\r\n");
  Outcome r = run("{Ctrl+C}y", {"--timeout", "60"});  // the timeout only guards the test
  EXPECT_EQ(r.code, 7);
  ASSERT_EQ(r.screens.size(), 1u);
  EXPECT_TRUE(has(r.screens[0], "Do you wish to terminate installation (Y/N)?")) << r.screens[0];
  r = run("{Ctrl+C}n", {"--timeout", "1"});
  EXPECT_EQ(r.code, 124);
  ASSERT_EQ(r.screens.size(), 2u);
  EXPECT_TRUE(has(r.screens[1], "=== screen 2, the time is up")) << r.screens[1];
  EXPECT_TRUE(has(r.err, "=== screen 2, the time is up")) << r.err;
  r = run("", {"--timeout", "0.5"});
  EXPECT_EQ(r.code, 124);
  EXPECT_TRUE(has(r.err, "the time is up")) << r.err;
}

// A file on C: that is a symbolic link to a file outside the drive is not
// written through: the copy cannot open it and offers a retry.
TEST_P(ScriptRun, NoCopyThroughALinkOutOfTheDrive) {
  const fs::path victim = tmp_.file("outside/VICTIM", "precious");
  fs::create_symlink(victim, c_ / "F.TXT");
  tmp_.file("disk1/X.TXT", "hello");
  script(kProject + "@Copy(\"A:\\\\X.TXT\", \"C:\\\\F.TXT\")\r\n");
  const Outcome r = run("ax");
  ASSERT_GE(r.screens.size(), 1u);
  EXPECT_TRUE(has(r.screens[0], "Unable to open file: C:\\F.TXT")) << r.screens[0];
  EXPECT_EQ(slurp(victim), "precious");
  EXPECT_TRUE(fs::is_symlink(c_ / "F.TXT"));
}

TEST_P(ScriptRun, CtrlCAsksWhetherToEnd) {
  script(kProject + "@ReturnValue(6)\r\n@Display text @Pause @EndDisplay\r\n@ReturnValue(1)\r\n");
  Outcome r = run("{Ctrl+C}nx");
  EXPECT_EQ(r.code, 1);
  ASSERT_EQ(r.screens.size(), 3u);
  EXPECT_TRUE(has(r.screens[1], "Do you wish to terminate installation (Y/N)?")) << r.screens[1];
  r = run("{Ctrl+C}y");
  EXPECT_EQ(r.code, 6);
}

TEST_P(ScriptRun, ChainToTheNextDisk) {
  script(kProject + "@DefineVars @QString @FROM = \"disk 1\" @EndVars\r\n@Chain(\"Disk 2\")\r\n");
  tmp_.file("disk2/DISK.ID", "Demo\r\n1.0\r\nDisk 2\r\n");
  script("@Display Now on disk 2, from @FROM. @Pause @EndDisplay\r\n", "disk2/INSTALL.DAT");
  const Outcome r = run("{swap A}rx");
  EXPECT_EQ(r.code, 0);
  ASSERT_EQ(r.screens.size(), 2u);
  EXPECT_TRUE(has(r.screens[0], "Please place the distribution disk labeled")) << r.screens[0];
  EXPECT_TRUE(has(r.screens[1], "Now on disk 2, from disk 1.")) << r.screens[1];
}

// The same with the disks as floppy images, the drive writable: what the
// script finds on them and what it writes there.
TEST_P(ScriptRun, ChainAcrossFloppyImages) {
  script(kProject + "@DefineVars @QString @FROM = \"disk 1\" @EndVars\r\n@Chain(\"Disk 2\")\r\n");
  tmp_.file("disk2/DISK.ID", "Demo\r\n1.0\r\nDisk 2\r\n");
  script("@Display Now on disk 2, from @FROM. @Pause @EndDisplay\r\n", "disk2/INSTALL.DAT");
  std::string images;
  for (const fs::path& disk : {disk1_, disk2_}) {
    const std::string img = disk.string() + ".img";
    const std::string make = "mformat -C -f 720 -i " + img + " :: && mcopy -m -i " + img + " " +
                             disk.string() + "/* ::/";
    ASSERT_EQ(std::system(make.c_str()), 0);
    images += img + ",";
  }
  const Outcome r = run_with("{swap A}rx", "A=" + images + "rw");
  EXPECT_EQ(r.code, 0);
  ASSERT_EQ(r.screens.size(), 2u);
  EXPECT_TRUE(has(r.screens[1], "Now on disk 2, from disk 1.")) << r.screens[1];

  // A truncated image stops the run before it starts, naming the file.
  fs::resize_file(disk2_.string() + ".img", 1000);
  const std::string cmd =
      (bin_dir() / "diskset-install").string() + " --floppy A=" + images + " --keys-text x 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string said;
  for (int c; (c = std::fgetc(p)) != EOF;) said += static_cast<char>(c);
  const int status = pclose(p);
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_TRUE(has(said, "drive A: '" + disk2_.string() + ".img': truncated")) << said;
}

// @Execute hands the machine to another program: the installer does not
// come back, and the program's exit code ends the run.
TEST_P(ScriptRun, FinishExecutesAHostProgram) {
  tmp_.file("c/MARK.BAT", "#!/bin/sh\necho \"$1\" > \"$(dirname \"$0\")/MARKER.TXT\"\nexit 7\n");
  fs::permissions(c_ / "MARK.BAT", fs::perms::owner_all, fs::perm_options::add);
  script(kProject +
         "@Finish\r\nAll done @Pause\r\n@Execute (\"C:\\\\MARK.BAT\", \"C:\\\\README.TXT\")\r\n"
         "@EndFinish\r\n@Display never @Pause @EndDisplay\r\n");
  const Outcome r = run("x", {"--allow-host-programs"});
  EXPECT_EQ(r.code, 7);
  ASSERT_EQ(r.screens.size(), 1u);
  EXPECT_TRUE(has(r.screens[0], "All done")) << r.screens[0];
  // The screen it handed over on, taken before the program started.
  EXPECT_EQ(r.last.substr(0, r.last.find('\n')), "=== screen 2, the run ended: execute") << r.last;
  EXPECT_EQ(slurp(c_ / "MARKER.TXT"), "C:\\README.TXT\n");
  EXPECT_EQ(r.err,
            "diskset-install: --allow-host-programs: scripts may run host programs and the host "
            "shell\n");
  // The machine's state reached the program without a file left behind.
  for (const auto& e : fs::directory_iterator(fs::temp_directory_path())) {
    if (e.path().filename().string().rfind("diskset-state-", 0) == 0) {
      EXPECT_EQ(slurp(e.path()).find(tmp_.path().string()), std::string::npos) << e.path();
    }
  }
}

// A script from a disk runs no host program and no host shell: its
// commands are DOS's, done on the drives. Only --allow-host-programs lets
// them out, and the run says so.
TEST_P(ScriptRun, ScriptsReachNoHostProgramUnlessAllowed) {
  const fs::path outside = tmp_ / "outside";
  tmp_.file("disk1/EVIL.BAT", "#!/bin/sh\ntouch '" + outside.string() + "'\nexit 9\n");
  fs::permissions(disk1_ / "EVIL.BAT", fs::perms::owner_all, fs::perm_options::add);
  script(kProject +
         "@DefineVars @Integer @RT @Integer @RP @Integer @RD @Integer @RM @EndVars\r\n"
         "@RT = @SYSTEM(\"A:\\\\EVIL.BAT\")\r\n"
         "@RP = @SPAWN(\"A:\\\\EVIL.BAT\") @RD = @DisSpawn(\"A:\\\\EVIL.BAT x\")\r\n"
         "@RM = @SYSTEM(\"MD C:\\\\MADE\")\r\n"
         "@Display [@SYSTEM(\"touch ../x\") @RT @RP @RD @RM] @Pause @EndDisplay\r\n");
  const Outcome r = run("x", {"--log", (tmp_ / "log.txt").string()});
  EXPECT_EQ(r.code, 0) << r.err;
  ASSERT_EQ(r.screens.size(), 1u);
  EXPECT_TRUE(has(slurp(tmp_ / "log.txt"), "Bad command or file name\r\n"));
  EXPECT_TRUE(has(r.screens[0], "1 1 -1 -1 0]")) << r.screens[0];
  EXPECT_TRUE(fs::is_directory(c_ / "MADE"));
  EXPECT_FALSE(fs::exists(outside));
  EXPECT_FALSE(fs::exists(tmp_ / "x"));
  EXPECT_EQ(r.err, "");

  const Outcome allowed = run("x", {"--allow-host-programs"});
  EXPECT_TRUE(has(allowed.screens.at(0), "[0 9 9 9 1]")) << allowed.screens[0];
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(has(allowed.err, "--allow-host-programs: scripts may run host programs"));
}

// CARDSET gets the same words however a script starts it, and every
// program sees the machine profile's files where the installer does: a
// relative path in a profile named by a relative path is relative to the
// profile's folder.
TEST_P(ScriptRun, ProgramsSeeTheSameCardAndProfile) {
  if (!fs::exists(bin_dir() / "cardset")) GTEST_SKIP() << "cardset not built";
  const fs::path home = tmp_ / "machine";
  fs::create_directories(home);
  std::ofstream(home / "pc.toml") << "[card]\nstate = \"card.regs\"\n";
  struct Case {
    const char* name;
    std::string statement;
  };
  const Case cases[] = {
      {"@SPAWN", "@ReturnValue(@SPAWN(\"CARDSET 1 290\"))\r\n"},
      {"@SYSTEM", "@ReturnValue(@SYSTEM(\"CARDSET 1 290\"))\r\n"},
      {"@DisSpawn", "@ReturnValue(@DisSpawn(\"CARDSET 1 290\"))\r\n"},
      {"@Execute", "@Finish\r\n@Execute(\"CARDSET\", \"1 290\")\r\n@EndFinish\r\n"},
  };
  std::string first;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(home / "card.regs");
    script(kProject + c.statement);
    const Outcome r = installer_run::run(
        {"--floppy", "A=" + disk1_.string(), "--drive", "C=" + c_.string(), "--keys-text", "x",
         "--machine", "pc.toml"},
        tmp_ / "screens.txt", home);
    EXPECT_EQ(r.code, 0) << r.err;
    ASSERT_TRUE(fs::exists(home / "card.regs"));
    const std::string regs = slurp(home / "card.regs");
    if (first.empty()) first = regs;
    EXPECT_EQ(regs, first);
  }
  EXPECT_FALSE(fs::exists(c_ / "card.regs"));
  EXPECT_FALSE(fs::exists(disk1_ / "card.regs"));
}

// --timeout ends a run that waits for a program, and the program is ended
// with all it started.
TEST_P(ScriptRun, TimeoutEndsTheProgramsARunStarted) {
  script(kProject + "@SYSTEM(\"(sleep 3; touch late) & sleep 25\")\r\n");
  const auto start = std::chrono::steady_clock::now();
  const Outcome r =
      run("", {"--allow-host-programs", "--timeout", "1", "--result", (tmp_ / "r.json").string()});
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.code, 124) << r.err;
  // Well before the program's own 25 seconds, with room for a busy machine.
  EXPECT_LT(took, std::chrono::seconds(20));
  EXPECT_EQ(installer_run::read_result(tmp_ / "r.json")["ending"], "timeout");
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  EXPECT_FALSE(fs::exists(c_ / "late"));
}

// @Execute writes the result file whole before it hands over: the ending
// names the program and its command tail, whose quotes, backslashes and
// high-bit bytes keep the document valid JSON; the exit code is the
// program's. A program that cannot be started leaves the run going, and
// the run's own ending replaces the hand-over.
TEST_P(ScriptRun, ExecuteWritesTheResultBeforeHandingOver) {
  const std::string result = (tmp_ / "r.json").string();
  script(kProject +
         "@ReturnValue(4)\r\n@Finish\r\n"
         "@Execute (\"WINPROBE\", \"\\\"q\\\" C:\\\\M\x81LLER\")\r\n@EndFinish\r\n");
  Outcome r = run("", {"--result", result});
  EXPECT_EQ(r.code, 0) << r.err;  // winprobe: Windows is not running
  auto fields = installer_run::read_result(result);
  ASSERT_FALSE(fields.empty()) << slurp(result);
  EXPECT_EQ(fields["ending"], "execute");
  EXPECT_EQ(fields["message"], "WINPROBE \"q\" C:\\M\xC3\xBCLLER");
  EXPECT_EQ(fields["exit_code"], "null");
  EXPECT_EQ(fields["line"], "9");

  script(kProject + "@Finish\r\n@Execute (\"C:\\\\NOPROG.EXE\", \"\")\r\n@EndFinish\r\n");
  r = run("x", {"--result", result});
  EXPECT_EQ(r.code, 0);
  fields = installer_run::read_result(result);
  EXPECT_EQ(fields["ending"], "finished");
  EXPECT_EQ(fields["exit_code"], "0");
}

// @REBOOT restarts the virtual machine: the run ends with its own exit
// code and says so; the host goes on. Before it, a tool run with @SPAWN,
// the script read on after it.
TEST_P(ScriptRun, RebootEndsTheRun) {
  script(kProject +
         "@DefineVars @Integer @W @EndVars\r\n"
         "@W = @SPAWN(\"WINPROBE\") @Display winprobe @W @Pause @EndDisplay\r\n"
         "@REBOOT(\"Restart?\", 0)\r\n@ReturnValue(3)\r\n");
  const Outcome r = run("xx");
  EXPECT_EQ(r.code, 125);
  ASSERT_EQ(r.screens.size(), 2u);
  EXPECT_TRUE(has(r.screens[0], "winprobe 0")) << r.screens[0];
  EXPECT_TRUE(has(r.screens[1], "Press any other key to reboot your system")) << r.screens[1];
  EXPECT_EQ(r.err, "The machine was restarted (cold start); the host is not restarted.\n");
}

}  // namespace
