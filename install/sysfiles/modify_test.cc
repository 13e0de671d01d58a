// The start-up file editors on real files: directive blocks read from a
// script, then AUTOEXEC.BAT and CONFIG.SYS edited in every mode.
#include "install/sysfiles/modify.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "install/console/screen.h"
#include "install/core/core_testing.h"
#include "install/core/test_project.h"
#include "install/core/var.h"
#include "install/script/directives.h"
#include "platform/machine.h"

namespace {

namespace fs = std::filesystem;
using core_testing::kProject;

// Lines joined with CR LF, each ended by one.
std::string crlf(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\r\n";
  return out;
}

constexpr const char* kNone = "<no file>";

class SysFiles : public core_testing::ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    reset_sysfiles();
    console::setup_screen();  // the frame the run works in
  }
  // Reads the directive blocks after the project block.
  void plan(const std::string& blocks) {
    keys("x");
    ASSERT_EQ(compile_script(kProject + blocks), -1) << shown();
    reset_sysfiles();
  }
  // Runs an editor with the keys given; the exit code it ended the run
  // with, or -1.
  int edit(void (*editor)(Project&), const std::string& keys) {
    this->keys(keys);
    return exit_code([&] { editor(project_); });
  }
  std::string file(const std::string& name) const {
    return fs::exists(tmp_ / name) ? testing_support::slurp(tmp_ / name) : kNone;
  }
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(tmp_.path())) out.insert(e.path().filename());
    return out;
  }
  // A: is the boot drive, and holds no disk.
  void boot_from_empty_floppy() {
    vm::Profile p;
    p.boot_drive = 'A';
    p.environment = {"COMSPEC=A:\\COMMAND.COM", "PATH=A:\\"};
    p.drives = {testing_support::removable_drive('A', {""})};
    boot(p);
    reset_sysfiles();
  }
  // Every screen of the run, one after the other.
  std::string all_screens() const {
    std::string out;
    for (const auto& s : screens()) out += s;
    return out;
  }
};

// --- AUTOEXEC.BAT against directive blocks -------------------------------------

struct AutoexecCase {
  const char* what;
  std::string before;  // kNone: no file
  std::string block;   // statements inside @SetAutoexec ... @EndAutoexec
  std::string after;
  std::vector<std::string> reports;  // change lines on the console
};

const std::string kSb16Block =
    "@Path = \"C:\\\\SB16;c:\\\\dos\" @SetReplace(\"TEMP\", \"C:\\\\TMP\")\r\n"
    "@SetAppend(\"BLASTER\", \"A220\") @Verbatim \"C:\\\\SB16\\\\DIAGNOSE /S\"\r\n";

std::vector<AutoexecCase> autoexec_cases() {
  const std::string long_rem = "REM " + std::string(300, 'x');
  return {
      {"CR LF file with a PATH command",
       crlf({"@ECHO OFF", "PROMPT $P$G", "PATH C:\\DOS;C:\\WINDOWS", "SET TEMP=C:\\TEMP"}),
       kSb16Block,
       crlf({"@ECHO OFF", "PROMPT $P$G", "PATH C:\\DOS;C:\\WINDOWS;C:\\SB16", "SET TEMP=C:\\TMP",
             "SET BLASTER=A220", "C:\\SB16\\DIAGNOSE /S"}),
       {"The node \"C:\\SB16\" has been added to the existing PATH command",
        "The variable \"TEMP\" has been changed to equal \"C:\\TMP\"",
        "The new variable \"BLASTER\" has been set to \"A220\"",
        "The entire line \"C:\\SB16\\DIAGNOSE /S\" has been added"}},
      {"LF file in lower case, last line without a line end",
       "@echo off\nrem PATH is set below\nset path=c:\\dos\nset temp=c:\\tmp",
       "@Path \"C:\\\\SB16\" @SetReplace(\"TEMP\", \"C:\\\\TMP\")",
       crlf(
           {"@echo off", "rem PATH is set below", "SET PATH=C:\\DOS;C:\\SB16", "set temp=c:\\tmp"}),
       {"The node \"C:\\SB16\" has been added to the existing PATH command"}},
      {"@ prefix, PATH= form, Ctrl-Z at the end, SET with blanks",
       crlf({"@PATH=C:\\DOS;", "SET  SOUND = C:\\SB16 "}) + "\x1a" + "JUNK\r\n",
       "@Path \"C:\\\\SB16\" @SetPrepend(\"sound\", \"C:\\\\NEW;C:\\\\SB16\")",
       crlf({"@PATH=C:\\DOS;C:\\SB16", "SET SOUND=C:\\NEW;C:\\SB16"}),
       {"The node \"C:\\NEW\" has been added to the \"SOUND\" variable"}},
      {"SET PATH command and a PATH-looking program",
       crlf({"PATHFIND.EXE", "Set Path = C:\\DOS", "ECHO done"}),
       "@Path \"C:\\\\DOS;C:\\\\SB16\"",
       crlf({"PATHFIND.EXE", "SET PATH = C:\\DOS;C:\\SB16", "ECHO done"}),
       {"The node \"C:\\SB16\" has been added to the existing PATH command"}},
      {"lines longer than 254 characters are copied whole",
       crlf({long_rem, "ECHO " + std::string(260, 'y')}) + "SET X=1",
       "@Path \"C:\\\\SB16\"",
       crlf({long_rem, "ECHO " + std::string(260, 'y'), "SET X=1", "PATH=C:\\SB16"}),
       {"A \"PATH=C:\\SB16\" line has been added"}},
      {"verbatim lines already there, with or without @",
       crlf({"@C:\\SB16\\DIAGNOSE /S", "  LH C:\\MOUSE ", "REM"}),
       "@Verbatim \"c:\\\\sb16\\\\diagnose /s\" @Verbatim \"@@LH C:\\\\MOUSE\" "
       "@Verbatim \"NEW LINE\"",
       crlf({"@C:\\SB16\\DIAGNOSE /S", "  LH C:\\MOUSE ", "REM", "NEW LINE"}),
       {"The entire line \"NEW LINE\" has been added"}},
      {"blank lines and REM lines are kept",
       "REM start\r\n\r\n  \t\r\nrem set path=x\r\n",
       "@SetReplace(\"TEMP\", \"C:\\\\TMP\")",
       crlf({"REM start", "", "  \t", "rem set path=x", "SET TEMP=C:\\TMP"}),
       {"The new variable \"TEMP\" has been set to \"C:\\TMP\""}},
      {"an empty file",
       "",
       kSb16Block,
       crlf({"PATH=C:\\SB16;C:\\DOS", "SET TEMP=C:\\TMP", "SET BLASTER=A220",
             "C:\\SB16\\DIAGNOSE /S"}),
       {"A \"PATH=C:\\SB16;C:\\DOS\" line has been added"}},
      {"no file at all",
       kNone,
       "@Path \"C:\\\\SB16\"",
       crlf({"PATH=C:\\SB16"}),
       {"A \"PATH=C:\\SB16\" line has been added"}},
      {"a node that is the start of another directory is added",
       crlf({"PATH C:\\SB16DRV;C:\\DOS"}),
       "@Path \"C:\\\\SB16\"",
       crlf({"PATH C:\\SB16DRV;C:\\DOS;C:\\SB16"}),
       {}},
      {"a PATH command with nothing after it",
       crlf({"PATH"}),
       "@Path \"C:\\\\SB16\"",
       crlf({"PATH C:\\SB16"}),
       {}},
  };
}

TEST_F(SysFiles, AutoexecFilesInOverwriteMode) {
  for (const AutoexecCase& c : autoexec_cases()) {
    SCOPED_TRACE(c.what);
    for (const char* n : {"AUTOEXEC.BAT", "AUTOEXEC.BAK", "AUTOEXEC.NEW"}) fs::remove(tmp_ / n);
    if (c.before != kNone) tmp_.file("AUTOEXEC.BAT", c.before);
    plan("@SetAutoexec @Overwrite\r\n" + c.block + "\r\n@EndAutoexec\r\n");
    ASSERT_EQ(edit(modify_autoexec, "xxxx"), -1) << screen();
    EXPECT_EQ(file("AUTOEXEC.BAT"), c.after);
    EXPECT_EQ(file("AUTOEXEC.BAK"), c.before == kNone ? kNone : c.before);
    EXPECT_EQ(file("AUTOEXEC.NEW"), kNone);
    EXPECT_EQ(file("AUTOEXEC.$$$"), kNone);
    // Without an earlier file nothing was renamed, and the message says so.
    EXPECT_EQ(shown(),
              std::string("The AUTOEXEC.BAT file on drive C: has been created/modified.\n") +
                  (c.before == kNone
                       ? ""
                       : "The original AUTOEXEC.BAT file has been renamed to AUTOEXEC.BAK\n") +
                  "If you have any problems with the new AUTOEXEC.BAT file when\n"
                  "you reboot your computer, you should restore the original file.\n");
    const std::string seen = all_screens();
    for (const auto& r : c.reports) EXPECT_NE(seen.find(r), std::string::npos) << r;
  }
}

// Lines ended by a CR alone (as some editors leave them) are lines of
// their own, for the editor as for COMMAND.COM; the new text ends its
// lines with CR LF.
TEST_F(SysFiles, LinesEndedByCarriageReturnAlone) {
  tmp_.file("AUTOEXEC.BAT", "@ECHO OFF\rPATH C:\\DOS\rSET X=1\r\nREM last");
  plan("@SetAutoexec @Overwrite @Path \"C:\\\\SB16\" @EndAutoexec\r\n");
  ASSERT_EQ(edit(modify_autoexec, "xxxx"), -1) << screen();
  EXPECT_EQ(file("AUTOEXEC.BAT"), crlf({"@ECHO OFF", "PATH C:\\DOS;C:\\SB16", "SET X=1", "REM last"}));
}

// The same file and block in every mode.
TEST_F(SysFiles, AutoexecInEveryMode) {
  const std::string before = autoexec_cases()[0].before;
  const std::string edited = autoexec_cases()[0].after;
  const std::string additions = crlf(
      {"PATH=C:\\SB16;C:\\DOS", "SET TEMP=C:\\TMP", "SET BLASTER=A220", "C:\\SB16\\DIAGNOSE /S"});
  struct Case {
    const char* mode;
    const char* keys;
    const char* old_prototype;  // AUTOEXEC.NEW before the run
    std::string bat, bak, prototype;
    const char* verb;  // in the change lines; "" when none are shown
    const char* last;  // in the last screen
  };
  const Case cases[] = {
      {"", "x", nullptr, before, kNone, kNone, "should be",
       "The node \"C:\\SB16\" should be added to the existing PATH command"},
      {"@ScreenProto", "x", "OLD", before, kNone, "OLD", "should be",
       "The entire line \"C:\\SB16\\DIAGNOSE /S\" should be added"},
      {"@DiskProto", "xx", nullptr, before, kNone, additions, "",
       "The file C:\\AUTOEXEC.NEW has been created containing a prototype"},
      {"@DiskProto", "xx", "OLD", before, "OLD", edited, "",
       "You should incorporate the C:\\AUTOEXEC.NEW"},
      {"@Overwrite", "x", nullptr, edited, before, kNone, "has been", "has been created/modified."},
      {"@Overwrite @Terse", "x", nullptr, edited, before, kNone, "", "has been created/modified."},
      {"@AskOverwrite", "Yx", nullptr, edited, before, kNone, "has been",
       "has been created/modified."},
      {"@AskOverwrite", "nx", nullptr, before, kNone, kNone, "should be",
       "The variable \"TEMP\" should be changed to equal \"C:\\TMP\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.keys);
    for (const char* n : {"AUTOEXEC.BAT", "AUTOEXEC.BAK", "AUTOEXEC.NEW"}) fs::remove(tmp_ / n);
    tmp_.file("AUTOEXEC.BAT", before);
    if (c.old_prototype != nullptr) tmp_.file("AUTOEXEC.NEW", c.old_prototype);
    plan(std::string("@SetAutoexec ") + c.mode + "\r\n" + kSb16Block + "@EndAutoexec\r\n");
    ASSERT_EQ(edit(modify_autoexec, c.keys), -1) << screen();
    EXPECT_EQ(file("AUTOEXEC.BAT"), c.bat);
    EXPECT_EQ(file("AUTOEXEC.BAK"), c.bak);
    EXPECT_EQ(file("AUTOEXEC.NEW"), c.prototype);
    EXPECT_EQ(file("AUTOEXEC.$$$"), kNone);
    EXPECT_NE(screen().find(c.last), std::string::npos) << screen();
    const std::string seen = all_screens();
    if (*c.verb != 0) {
      EXPECT_NE(seen.find(std::string("The new variable \"BLASTER\" ") + c.verb),
                std::string::npos);
    } else {
      EXPECT_EQ(seen.find("The new variable"), std::string::npos);
    }
  }
}

// The listing's heading and each change stand on lines of their own.
TEST_F(SysFiles, ScreenListingHasOneChangePerLine) {
  tmp_.file("AUTOEXEC.BAT", crlf({"PATH C:\\DOS"}));
  plan("@SetAutoexec @Path \"C:\\\\SB16\" @Verbatim \"ECHO " + std::string(230, 'z') +
       "\" @Verbatim \"ECHO\" @EndAutoexec\r\n");
  ASSERT_EQ(edit(modify_autoexec, "x"), -1);
  const std::string s = screen();
  const auto heading = s.find("The following changes need to be incorporated into: AUTOEXEC.BAT");
  const auto node = s.find("The node \"C:\\SB16\" should be added to the existing PATH command");
  const auto line = s.find("The entire line \"ECHO\" should be added");
  ASSERT_NE(heading, std::string::npos) << s;
  ASSERT_NE(node, std::string::npos) << s;
  ASSERT_NE(line, std::string::npos) << s;
  EXPECT_NE(s.substr(heading, node - heading).find('\n'), std::string::npos);
  EXPECT_NE(s.substr(node, line - node).find('\n'), std::string::npos);
  EXPECT_NE(s.find("zzz\" should be added"), std::string::npos) << s;  // a long line whole
  EXPECT_NE(s.find("█The entire line \"ECHO\" should be added"), std::string::npos) << s;
  EXPECT_EQ(file("AUTOEXEC.BAT"), crlf({"PATH C:\\DOS"}));
}

TEST_F(SysFiles, NothingToChange) {
  const std::string before = crlf({"path c:\\dos;C:\\SB16", "SET TEMP=c:\\tmp"});
  tmp_.file("AUTOEXEC.BAT", before);
  plan(
      "@SetAutoexec @Overwrite @Path \"C:\\\\sb16\" @SetReplace(\"temp\", \"C:\\\\TMP\") "
      "@EndAutoexec\r\n");
  ASSERT_EQ(edit(modify_autoexec, "x"), -1);
  EXPECT_EQ(shown(), "No changes need to be made to AUTOEXEC.BAT.\n");
  EXPECT_EQ(file("AUTOEXEC.BAT"), before);
}

TEST_F(SysFiles, PathLongerThan127IsLeftAlone) {
  const std::string path = "PATH C:\\" + std::string(110, 'D');
  tmp_.file("AUTOEXEC.BAT", crlf({path}));
  plan(
      "@SetAutoexec @Overwrite @Path \"C:\\\\SB16;C:\\\\SOUNDBLASTER\\\\PROGRAMS\" "
      "@EndAutoexec\r\n");
  ASSERT_EQ(edit(modify_autoexec, "xxxx"), -1);
  EXPECT_EQ(file("AUTOEXEC.BAT"), crlf({path + ";C:\\SB16"}));
  const auto all = screens();
  bool warned = false;
  for (const auto& s : all) {
    warned =
        warned ||
        (s.find("The directory \"C:\\SOUNDBLASTER\\PROGRAMS\" for the PATH") != std::string::npos &&
         s.find("in the AUTOEXEC.BAT file will not be added, as adding") != std::string::npos &&
         s.find("more than 127 characters, the command line limit.") != std::string::npos);
  }
  EXPECT_TRUE(warned);
}

// --- Failures: the original is never lost -------------------------------------

TEST_F(SysFiles, RenameThatFailsFallsBackToAPrototype) {
  const std::string before = crlf({"PATH C:\\DOS"});
  tmp_.file("AUTOEXEC.BAT", before);
  tmp_.dir("AUTOEXEC.BAK");  // a backup that cannot be replaced
  plan("@SetAutoexec @Overwrite @Path \"C:\\\\SB16\" @EndAutoexec\r\n");
  ASSERT_EQ(edit(modify_autoexec, "xxxx"), -1);
  EXPECT_EQ(file("AUTOEXEC.BAT"), before);
  EXPECT_EQ(file("AUTOEXEC.NEW"), crlf({"PATH=C:\\SB16"}));
  EXPECT_TRUE(fs::is_directory(tmp_ / "AUTOEXEC.BAK"));
  const std::string seen = all_screens();
  EXPECT_NE(seen.find("Unable to rename C:\\AUTOEXEC.BAT to C:\\AUTOEXEC.BAK"), std::string::npos);
  EXPECT_NE(seen.find("Attempting to create a disk prototype file"), std::string::npos);
  EXPECT_NE(screen().find("The file C:\\AUTOEXEC.NEW has been created containing a prototype"),
            std::string::npos);
}

TEST_F(SysFiles, WriteThatFailsHalfWayKeepsTheOriginal) {
  const std::string before = crlf({"@ECHO OFF", "PATH C:\\DOS", "SET TEMP=C:\\TEMP"});
  for (const char* mode : {"@Overwrite", "@DiskProto"}) {
    SCOPED_TRACE(mode);
    for (const char* n : {"AUTOEXEC.BAT", "AUTOEXEC.BAK", "AUTOEXEC.NEW"}) fs::remove(tmp_ / n);
    tmp_.file("AUTOEXEC.BAT", before);
    tmp_.file("AUTOEXEC.NEW", "old prototype");
    plan(std::string("@SetAutoexec ") + mode +
         " @Path \"C:\\\\SB16\" @Verbatim \"C:\\\\SB16\\\\DIAGNOSE /S\" @EndAutoexec\r\n");
    auto& m = vm::machine();
    m.profile.disk_full.push_back({'C', m.bytes_written['C' - 'A'] + 20, 0});
    EXPECT_EQ(edit(modify_autoexec, "{Esc}{Esc}{Esc}"), 1) << screen();
    m.profile.disk_full.clear();
    EXPECT_NE(all_screens().find("Drive C: only has 0 bytes free"), std::string::npos);
    EXPECT_EQ(file("AUTOEXEC.BAT"), before);
    EXPECT_EQ(file("AUTOEXEC.NEW"), "old prototype");
    EXPECT_EQ(file("AUTOEXEC.BAK"), kNone);
    EXPECT_EQ(file("AUTOEXEC.$$$"), kNone);
  }
}

// The boot floppy is changed while the editor waits: the new text cannot
// take the name on the other disk, whether that disk's file can be moved to
// its backup or not. Both disks keep their own AUTOEXEC.BAT; the new text
// stays in the temporary file on the first.
TEST_F(SysFiles, BootFloppyChangedDuringTheEdit) {
  const std::string before = crlf({"PATH C:\\" + std::string(110, 'D')});
  struct Case {
    bool backup_blocked;
    const char* message;
  };
  const Case cases[] = {
      {false, "Unable to rename A:\\AUTOEXEC.$$$ to A:\\AUTOEXEC.BAT"},
      {true, "Unable to rename A:\\AUTOEXEC.$$$ to A:\\AUTOEXEC.BAT"},
  };
  for (const Case& c : cases) {
    testing_support::TempDir first, second;
    first.file("COMMAND.COM", "x");
    first.file("AUTOEXEC.BAT", before);
    second.file("COMMAND.COM", "x");
    second.file("AUTOEXEC.BAT", "OTHER");
    if (c.backup_blocked) second.dir("AUTOEXEC.BAK");
    vm::Profile p;
    p.boot_drive = 'A';
    p.environment = {"COMSPEC=A:\\COMMAND.COM"};
    p.drives = {testing_support::removable_drive('A', {first.path(), second.path()})};
    boot(p);
    reset_sysfiles();
    plan(
        "@SetAutoexec @Overwrite @Path \"C:\\\\SB16;C:\\\\SOUNDBLASTER\\\\PROGRAMS\" "
        "@EndAutoexec\r\n");
    ASSERT_EQ(edit(modify_autoexec, "{swap A}xxx"), -1) << screen();
    EXPECT_NE(all_screens().find(c.message), std::string::npos) << c.message;
    EXPECT_EQ(testing_support::slurp(first / "AUTOEXEC.BAT"), before);
    EXPECT_EQ(testing_support::slurp(first / "AUTOEXEC.$$$"),
              crlf({"PATH C:\\" + std::string(110, 'D') + ";C:\\SB16"}));
    EXPECT_FALSE(fs::exists(first / "AUTOEXEC.BAK"));
    EXPECT_EQ(testing_support::slurp(second / "AUTOEXEC.BAT"), "OTHER");
    EXPECT_EQ(fs::exists(second / "AUTOEXEC.BAK"), c.backup_blocked);
    EXPECT_FALSE(fs::exists(second / "AUTOEXEC.NEW"));
  }
}

// The original cannot be read to its end: the user gives up, and the
// original stays as it was, with nothing beside it.
TEST_F(SysFiles, ReadErrorInTheOriginalKeepsIt) {
  const std::string before = crlf({"@ECHO OFF", "PATH C:\\DOS", "SET TEMP=C:\\TEMP"});
  tmp_.file("AUTOEXEC.BAT", before);
  plan("@SetAutoexec @Overwrite @Path \"C:\\\\SB16\" @EndAutoexec\r\n");
  vm::machine().profile.read_errors.push_back({'C', "C:\\AUTOEXEC.BAT", 5, 0x0B, 0});
  EXPECT_EQ(edit(modify_autoexec, "rax"), 3);  // Abort
  vm::machine().profile.read_errors.clear();
  EXPECT_NE(all_screens().find("Unable to read file"), std::string::npos);
  EXPECT_EQ(file("AUTOEXEC.BAT"), before);
  EXPECT_EQ(names(), (std::set<std::string>{"AUTOEXEC.BAT", "INSTALL.DAT"}));
}

// The boot floppy is not in its drive: the user declines, and both
// prototypes go to the installation directory, the question asked once.
TEST_F(SysFiles, BootFloppyMissing) {
  boot_from_empty_floppy();
  tmp_.file("AUTOEXEC.BAT", "untouched");
  tmp_.dir("DEMO");
  plan(
      "@SetAutoexec @Overwrite @Path \"C:\\\\SB16\" @EndAutoexec\r\n"
      "@SetConfig @Overwrite @Files = 30 @EndConfig\r\n");
  ASSERT_EQ(edit(modify_autoexec, "nxx"), -1) << screen();
  const std::string first = screens().front();
  EXPECT_NE(first.find("This system boots from drive A:, which is a removable (floppy)"),
            std::string::npos)
      << first;
  EXPECT_NE(first.find("A:\\COMMAND.COM"), std::string::npos);
  EXPECT_NE(first.find("Press  N  to create sample system files on drive C: instead"),
            std::string::npos);
  EXPECT_NE(all_screens().find("File DEMO\\AUTOEXEC.NEW will be created on drive C:"),
            std::string::npos);
  EXPECT_NE(
      screen().find("The file C:\\DEMO\\AUTOEXEC.NEW has been created containing a prototype"),
      std::string::npos);
  ASSERT_EQ(edit(modify_config, "xx"), -1) << screen();
  EXPECT_EQ(all_screens().find("This system boots"), std::string::npos);  // asked once
  EXPECT_EQ(file("DEMO/AUTOEXEC.NEW"), crlf({"PATH=C:\\SB16"}));
  EXPECT_EQ(file("DEMO/CONFIG.NEW"), crlf({"FILES=30"}));
  EXPECT_EQ(file("AUTOEXEC.BAT"), "untouched");
  EXPECT_EQ(names(), (std::set<std::string>{"AUTOEXEC.BAT", "DEMO", "INSTALL.DAT"}));
}

// The prototype cannot be made in the installation directory: the retry
// question names it, and Abort ends the run with nothing left behind.
TEST_F(SysFiles, PrototypeThatCannotBeCreated) {
  boot_from_empty_floppy();
  plan("@SetAutoexec @Overwrite @Path \"C:\\\\SB16\" @EndAutoexec\r\n");
  EXPECT_EQ(edit(modify_autoexec, "nax"), 3);  // Abort
  EXPECT_NE(screens().back().find("Unable to open file: C:\\DEMO\\AUTOEXEC.NEW"), std::string::npos)
      << screens().back();
  EXPECT_EQ(names(), (std::set<std::string>{"INSTALL.DAT"}));
}

// --- CONFIG.SYS ------------------------------------------------------------------

TEST_F(SysFiles, ConfigFiles) {
  const std::string dos6 =
      crlf({"DEVICE=C:\\DOS\\HIMEM.SYS", "devicehigh /L:1,12048 =C:\\OLD\\SBDRV.SYS /X", "files=20",
            "BUFFERS=10,0", "LASTDRIVE=e", "SHELL=C:\\COMMAND.COM /P"});
  const std::string block =
      "@Device = \"C:\\\\SB16\\\\SBDRV.SYS /D:1\" @Files = 30 @Buffers = 20 @LastDrive = Q";
  struct Case {
    const char* what;
    int dos;
    std::string before, block, after;
    std::vector<std::string> reports;
  };
  const Case cases[] = {
      {"DOS 6: the old driver behind REM, values raised",
       6,
       dos6,
       block,
       crlf({"DEVICE=C:\\DOS\\HIMEM.SYS", "REM devicehigh /L:1,12048 =C:\\OLD\\SBDRV.SYS /X",
             "FILES=30", "BUFFERS=20", "LASTDRIVE=Q", "SHELL=C:\\COMMAND.COM /P",
             "DEVICE=C:\\SB16\\SBDRV.SYS /D:1"}),
       {"The FILES= size has been increased from 20 to 30",
        "The BUFFERS= size has been increased from 10 to 20",
        "The LASTDRIVE= letter has been increased from E to Q",
        "The line \"DEVICE=C:\\SB16\\SBDRV.SYS /D:1\" has been added."}},
      {"DOS 3.3: the old driver left out",
       3,
       dos6,
       block,
       crlf({"DEVICE=C:\\DOS\\HIMEM.SYS", "FILES=30", "BUFFERS=20", "LASTDRIVE=Q",
             "SHELL=C:\\COMMAND.COM /P", "DEVICE=C:\\SB16\\SBDRV.SYS /D:1"}),
       {}},
      {"larger values stay; missing lines added in order",
       6,
       "FILES=40\nlastdrive=z\x1a",
       block + " @Device = \"C:\\\\X.SYS\"",
       crlf({"FILES=40", "lastdrive=z", "DEVICE=C:\\SB16\\SBDRV.SYS /D:1", "DEVICE=C:\\X.SYS",
             "BUFFERS=20"}),
       {"The line \"BUFFERS=20\" has been added."}},
      {"no file at all",
       6,
       kNone,
       "@Files = 30 @LastDrive = Q @Buffers = 9",
       crlf({"FILES=30", "LASTDRIVE=Q", "BUFFERS=9"}),
       {}},
      {"BUFFERS without a number",
       6,
       crlf({"BUFFERS=", "FILES = 8"}),
       "@Buffers = 5 @Files = 8",
       crlf({"BUFFERS=5", "FILES = 8"}),
       {"The BUFFERS= size has been increased from 0 to 5"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vm::Profile p;
    p.dos_major = c.dos;
    p.dos_minor = c.dos == 3 ? 30 : 22;
    boot(p);
    reset_sysfiles();
    for (const char* n : {"CONFIG.SYS", "CONFIG.BAK", "CONFIG.NEW"}) fs::remove(tmp_ / n);
    if (c.before != kNone) tmp_.file("CONFIG.SYS", c.before);
    plan("@SetConfig @Overwrite " + c.block + " @EndConfig\r\n");
    ASSERT_EQ(edit(modify_config, "xxx"), -1) << screen();
    EXPECT_EQ(file("CONFIG.SYS"), c.after);
    EXPECT_EQ(file("CONFIG.BAK"), c.before == kNone ? kNone : c.before);
    EXPECT_NE(shown().find("The CONFIG.SYS file on drive C: has been created/modified."),
              std::string::npos);
    const std::string seen = all_screens();
    for (const auto& r : c.reports) EXPECT_NE(seen.find(r), std::string::npos) << r;
  }
}

TEST_F(SysFiles, ConfigInEveryMode) {
  const std::string before = crlf({"FILES=20", "DEVICE=C:\\OLD\\SBDRV.SYS"});
  const std::string edited =
      crlf({"FILES=30", "REM DEVICE=C:\\OLD\\SBDRV.SYS", "DEVICE=C:\\SB16\\SBDRV.SYS"});
  struct Case {
    const char* mode;
    const char* keys;
    std::string sys, bak, prototype;
    const char* report;  // "": none shown
  };
  const Case cases[] = {
      {"@ScreenProto", "x", before, kNone, kNone,
       "The FILES= size should be increased from 20 to 30"},
      {"@DiskProto", "xx", before, kNone, crlf({"DEVICE=C:\\SB16\\SBDRV.SYS", "FILES=30"}), ""},
      {"@AskOverwrite", "yx", edited, before, kNone,
       "The line \"DEVICE=C:\\SB16\\SBDRV.SYS\" has been added."},
      {"@AskOverwrite", "Nx", before, kNone, kNone,
       "The line \"DEVICE=C:\\SB16\\SBDRV.SYS\" should be added."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.keys);
    for (const char* n : {"CONFIG.SYS", "CONFIG.BAK", "CONFIG.NEW"}) fs::remove(tmp_ / n);
    tmp_.file("CONFIG.SYS", before);
    plan(std::string("@SetConfig ") + c.mode +
         " @Files = 30 @Device = \"C:\\\\SB16\\\\SBDRV.SYS\" @EndConfig\r\n");
    ASSERT_EQ(edit(modify_config, c.keys), -1) << screen();
    EXPECT_EQ(file("CONFIG.SYS"), c.sys);
    EXPECT_EQ(file("CONFIG.BAK"), c.bak);
    EXPECT_EQ(file("CONFIG.NEW"), c.prototype);
    EXPECT_EQ(file("CONFIG.$$$"), kNone);
    const std::string seen = all_screens();
    if (*c.report != 0) {
      EXPECT_NE(seen.find(c.report), std::string::npos) << seen;
    } else {
      EXPECT_EQ(seen.find("The line"), std::string::npos);
    }
  }
  EXPECT_NE(screen().find("The following changes need to be incorporated into: CONFIG.SYS"),
            std::string::npos);
}

TEST_F(SysFiles, ConfigThatHasEverything) {
  const std::string before =
      crlf({"DEVICE=C:\\DOS\\HIMEM.SYS", "FILES=40", "BUFFERS=30,0", "LASTDRIVE=z"});
  tmp_.file("CONFIG.SYS", before);
  plan("@SetConfig @ScreenProto @Files = 30 @Buffers = 20 @LastDrive = Q @EndConfig\r\n");
  ASSERT_EQ(edit(modify_config, "x"), -1);
  EXPECT_NE(shown().find("No changes need to be made to CONFIG.SYS.\n"), std::string::npos);
  EXPECT_EQ(file("CONFIG.SYS"), before);
  EXPECT_EQ(file("CONFIG.BAK"), kNone);
}

TEST_F(SysFiles, NoPlanLeavesTheFilesAlone) {
  tmp_.file("AUTOEXEC.BAT", "x");
  plan("@SetAutoexec @Overwrite @EndAutoexec\r\n@SetConfig @Overwrite @EndConfig\r\n");
  EXPECT_EQ(edit(modify_autoexec, ""), -1);
  EXPECT_EQ(edit(modify_config, ""), -1);
  EXPECT_EQ(names(), (std::set<std::string>{"AUTOEXEC.BAT", "INSTALL.DAT"}));
}

TEST_F(SysFiles, BootDrive) {
  struct Case {
    int dos;
    char boot;
    const char* comspec;
    char expected;
  };
  const Case cases[] = {
      {6, 'D', "COMSPEC=C:\\COMMAND.COM", 'D'},  // DOS 4 on asks DOS
      {3, 'D', "COMSPEC=e:\\COMMAND.COM", 'E'},  // before: COMSPEC's drive
      {3, 'D', "COMSPEC=\\COMMAND.COM", 'C'},    // else the output drive
  };
  for (const Case& c : cases) {
    vm::Profile p;
    p.dos_major = c.dos;
    p.boot_drive = c.boot;
    p.environment = {c.comspec};
    boot(p);
    plan("");
    Variable* v = lookup_var(project_, -1, "@BOOTDRIVE");
    EXPECT_EQ(v->byte_value, c.expected) << c.comspec;
    EXPECT_EQ(v->flags & kComputed, 0);  // kept from now on
  }
}

}  // namespace
