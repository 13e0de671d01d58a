/*
 * Runs small install scripts through the compiler and checks what the file, date and drive
 * functions leave in script variables, in files and on the screen. A script that should pass is
 * run whole, and its variables are then read back by name; one that should fail returns its
 * message for an exact comparison. The file tests create their files in a temporary directory that
 * scripts see as drive C:, while the drive tests boot a machine profile of their own before
 * running a script.
 */
#include "install/functions/filefuncs.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

#include "install/core/core_testing.h"
#include "install/core/test_project.h"
#include "install/core/var.h"
#include "install/functions/dates.h"
#include "install/script/requires.h"
#include "platform/dos.h"
#include "platform/runtime.h"
#include "platform/test_support.h"

namespace {

namespace fs = std::filesystem;
using core_testing::kProject;
using testing_support::slurp;

class FileFunctions : public core_testing::ScriptTest {
 protected:
  // The file last named by @WRITE is a function-local static that outlives a test, so it is
  // cleared here. Otherwise a write without a file name could pick up the file of an earlier test.
  void SetUp() override {
    ScriptTest::SetUp();
    write_file().reset();
  }
  // A result of -1 is a script that ran through. ASSERT_EQ leaves only this function when it
  // fails, so the caller's own checks still run; the screen text is added to show why.
  void run(const std::string& statements, const std::string& keys = "x") {
    // The parameter hides the inherited keys(), hence this->. The keys have to be in place before
    // the script starts.
    this->keys(keys);
    ASSERT_EQ(compile_script(kProject + statements), -1) << screen();
  }
  // EXPECT_EQ rather than ASSERT_EQ, because an ASSERT cannot be used in a function that returns a
  // value.
  std::string fails(const std::string& statements) {
    EXPECT_EQ(compile_script(kProject + statements), 1);  // a fatal error
    return shown();
  }
  std::int32_t integer(const char* name) { return var(project_, name).integer_value; }
  // A variable without a string reads as "?", which keeps it apart from an empty string.
  std::string string(const char* name) { return var(project_, name).string_value.value_or("?"); }
  // Reads the packed DOS date and time below the script functions, so that @FILEDATE is not
  // checked against itself. The file must exist.
  static std::uint32_t ftime(const char* path) {
    const int h = dos::open(path, dos::kOpenRead).value;
    const std::uint32_t t = dos::get_ftime(h).value;
    dos::close(h);
    return t;
  }
};

TEST_F(FileFunctions, FilesTheirSizesDatesAndCrc) {
  tmp_.file("CHECK.TXT", "123456789");
  tmp_.file("EMPTY.DAT");
  tmp_.dir("SUB");
  run("@DefineVars @Integer @E1 @Integer @E2 @Integer @E3 @Integer @D1 @Integer @D2\r\n"
      "  @Integer @S1 @Integer @S2 @Integer @C1 @Integer @C2 @Integer @C3\r\n"
      "  @Integer @T1 @Integer @T2 @Integer @T3 @Integer @T4 @EndVars\r\n"
      "@E1 = @EXISTS(\"C:\\\\*.TXT\") @E2 = @EXISTS \"C:\\\\NONE\" @E3 = @EXISTS(\"C:\\\\SUB\")\r\n"
      "@D1 = @DIREXISTS(\"C:\\\\SUB\") @D2 = @DIREXISTS(\"C:\\\\CHECK.TXT\")\r\n"
      "@S1 = @FILESIZE(\"C:\\\\CHECK.TXT\") @S2 = @FILESIZE(\"C:\\\\NONE\")\r\n"
      "@C1 = @CRCFILE(\"c:\\\\check.txt\") @C2 = @CRCFILE(\"C:\\\\EMPTY.DAT\")\r\n"
      "@C3 = @CRCFILE(\"C:\\\\NONE\")\r\n"
      "@T1 = @FILEDATE(\"C:\\\\CHECK.TXT\", 736259400) @T2 = @FILEDATE(\"C:\\\\CHECK.TXT\")\r\n"
      "@T3 = @FILEDATE(\"C:\\\\NONE.TXT\", 736259400) @T4 = @FILEDATE(\"C:\\\\CHECK.TXT\", 0)\r\n");
  EXPECT_EQ(integer("@E1"), 1);
  EXPECT_EQ(integer("@E2"), 0);
  // A directory counts as an entry for @EXISTS, whereas @DIREXISTS below gives 0 for a plain file.
  EXPECT_EQ(integer("@E3"), 1);
  EXPECT_EQ(integer("@D1"), 1);
  EXPECT_EQ(integer("@D2"), 0);
  EXPECT_EQ(integer("@S1"), 9);
  EXPECT_EQ(integer("@S2"), -1);
  // 0x29B1 is the well-known check value of "123456789" for the CRC-16 that starts at 0xFFFF. With
  // no bytes to process, the empty file keeps that start value, 65535.
  EXPECT_EQ(integer("@C1"), 0x29B1);
  EXPECT_EQ(integer("@C2"), 65535);
  EXPECT_EQ(integer("@C3"), -1);
  EXPECT_EQ(integer("@T1"), 736259400);
  EXPECT_EQ(integer("@T2"), 736259400);
  // The packed form of 1993-05-01 12:30:00: year minus 1980 (13), month, day, hour, minute, and
  // seconds halved (0). It is read after the whole script, so the date has also survived the later
  // call with 0.
  EXPECT_EQ(ftime("C:\\CHECK.TXT"), 13u << 25 | 5u << 21 | 1u << 16 | 12u << 11 | 30u << 5);
  EXPECT_EQ(integer("@T3"), -1);
  // The size check comes before the open, so asking to date a missing file must not create it.
  EXPECT_FALSE(fs::exists(tmp_ / "NONE.TXT"));
  EXPECT_EQ(integer("@T4"), -1);  // no date: the file keeps its own
  EXPECT_EQ(ftime("C:\\CHECK.TXT"), 13u << 25 | 5u << 21 | 1u << 16 | 12u << 11 | 30u << 5);
}

// Sizes of 2 GB and more do not fit DOS's signed 32-bit sizes: such a
// file (here sparse) reads as -1, never as its size cut to 32 bits.
TEST_F(FileFunctions, FileSizeOfAFileDosCannotHold) {
  // The sizes surround the signed limit. 5 GB cut to 32 bits would pass for a believable 1 GB,
  // 2^31 is the first size that turns negative, and 2^31 - 1 is the largest that fits.
  const std::pair<const char*, std::uintmax_t> files[] = {
      {"HUGE.DAT", std::uintmax_t{5} << 30},
      {"TWO.DAT", std::uintmax_t{1} << 31},
      {"JUST.DAT", (std::uintmax_t{1} << 31) - 1}};
  for (const auto& [name, size] : files) fs::resize_file(tmp_.file(name), size);
  run("@DefineVars @Integer @S1 @Integer @S2 @Integer @S3 @EndVars\r\n"
      "@S1 = @FILESIZE(\"C:\\\\HUGE.DAT\") @S2 = @FILESIZE(\"C:\\\\TWO.DAT\")\r\n"
      "@S3 = @FILESIZE(\"C:\\\\JUST.DAT\")\r\n");
  EXPECT_EQ(integer("@S1"), -1);
  EXPECT_EQ(integer("@S2"), -1);
  EXPECT_EQ(integer("@S3"), 2147483647);
}

TEST_F(FileFunctions, WriteAppendsAfterTheEndOfFileMark) {
  // The mark is at offset 5, so the first append cuts the file to "old" and its line end. The "\n"
  // written in text mode then comes out as CR LF, and the next write, naming no file, goes on in
  // the same one.
  tmp_.file("LOG.TXT", "old\r\n\x1a junk after the mark");
  run("@WRITE(\"C:\\\\LOG.TXT\", , \"new\\n\") @WRITE(, , \"more\")\r\n"
      "@WRITE(\"C:\\\\NEW.TXT\", \"WT\", \"one\") @WRITE(, \"wt\", \"two\") @WRITE(, \"AT\", "
      "\"\")\r\n");
  EXPECT_EQ(slurp(tmp_ / "LOG.TXT"), "old\r\nnew\r\nmore");
  // "WT" works in capitals because the mode is lower-cased, and the second "wt" replaces "one".
  // The last call passes an empty text, which is a given argument and not a missing one, and adds
  // nothing.
  EXPECT_EQ(slurp(tmp_ / "NEW.TXT"), "two");
  EXPECT_EQ(fails("@WRITE(\"C:\\\\X.TXT\")\r\n"), "Did not specifiy third parameter to @Write()\n");
  // Makes sure no name is left from the writes above, since the next call must fail for want of
  // one.
  write_file().reset();
  EXPECT_EQ(fails("@WRITE(, , \"text\")\r\n"), "No filename specified for @Write() command\n");
  EXPECT_EQ(fails("@WRITE(\"C:\\\\X.TXT\", \"q\", \"text\")\r\n"),
            "@Write: Could not open \"C:\\X.TXT\"\n");
}

TEST_F(FileFunctions, Dates) {
  run("@DefineVars @Integer @N @Integer @M @Integer @Z @QString @T @QString @U @Integer @NOW "
      "@EndVars\r\n"
      "@N = @STRTODATE(\"93/05/01 12:30:00\") @M = @STRTODATE(\"1993-05-01 12:30\")\r\n"
      "@T = @DATETOSTR(736259400) @U = @DATETOSTR(0) @NOW = @SYSTEMDATE\r\n");
  // Two-digit and four-digit years give the same number, and seconds left out count as 0.
  EXPECT_EQ(integer("@N"), 736259400);
  EXPECT_EQ(integer("@M"), 736259400);
  EXPECT_EQ(string("@T"), "93/05/01 12:30:00");
  EXPECT_EQ(string("@U"), "00/00/00 00:00:00");
  // Today, with its century.
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  const std::int32_t today =
      date_number({tm.tm_year, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec}, 6);
  // The clock is read again after the script has run, so a few seconds of difference are allowed.
  EXPECT_NEAR(integer("@NOW"), today, 5);
  // tm_year counts from 1900, so a year from 2000 on has three digits, such as 125 for 2025.
  EXPECT_EQ(datetostr(integer("@NOW")).substr(0, 3), std::to_string(tm.tm_year));
}

TEST_F(FileFunctions, Drives) {
  vm::Profile p;
  auto c = testing_support::fixed_drive('C', tmp_.path());
  c.total_bytes = 40 * 1024 * 1024;
  c.free_bytes = 10 * 1024 * 1024;
  p.drives = {testing_support::removable_drive('A', {(tmp_ / "A").string()}), c};
  tmp_.dir("A");
  boot(p);
  // The numbers are character codes: 81 is Q, which the profile lacks, 99 is a small c, 67 is C
  // and 65 is A. The three @DISKFREE calls cover the bare letter, the parentheses and the @Drive
  // variable.
  run("@DefineVars @Drive @DRV = C @Integer @F1 @Integer @F2 @Integer @F3 @Integer @SZ\r\n"
      "  @Integer @X1 @Integer @X2 @Integer @X3 @Integer @X4 @Integer @X5 @Integer @X6\r\n"
      "  @Integer @R1 @Integer @R2 @Integer @R3 @EndVars\r\n"
      "@F1 = @DISKFREE C @F2 = @DISKFREE(c) @F3 = @DISKFREE @DRV @SZ = @DISKSIZE(C)\r\n"
      "@X1 = @DRIVEEXISTS(81) @X2 = @DRIVESIZE(81) @X3 = @DRIVEEXISTS(99)\r\n"
      "@X4 = @DRIVESIZE(67) @X5 = @DRIVEREMOTE(67) @X6 = @DRIVEFREE(81)\r\n"
      "@R1 = @REMOVABLE @R2 = @REMOVABLE(65) @R3 = @REMOVABLE(67)\r\n");
  EXPECT_EQ(integer("@F1"), 10 * 1024 * 1024);
  EXPECT_EQ(integer("@F2"), 10 * 1024 * 1024);
  EXPECT_EQ(integer("@F3"), 10 * 1024 * 1024);
  EXPECT_EQ(integer("@SZ"), 40 * 1024 * 1024);
  EXPECT_EQ(integer("@X1"), 0);
  EXPECT_EQ(integer("@X2"), -1);
  EXPECT_EQ(integer("@X3"), 1);                      // 'c'
  EXPECT_EQ(integer("@X4"), i_drive_table(2).size);  // what the table holds
  EXPECT_EQ(integer("@X5"), 0);
  EXPECT_EQ(integer("@X6"), -1);
  EXPECT_EQ(integer("@R1"), 0);  // the output drive, C:
  EXPECT_EQ(integer("@R2"), 1);
  EXPECT_EQ(integer("@R3"), 0);
  struct Case {
    const char* statement;
    const char* message;
  };
  // Each statement stops at a different check: a character that is no letter, a variable that is
  // not a @Drive, a number that is no letter's code, and a letter whose drive does not exist.
  for (const Case& k : {
           Case{"@DISKFREE 5",
                "Line: 7 Syntax Error:\n\"5 as an argument for @DISKFREE\" was not "
                "expected\n"},
           Case{"@DISKSIZE @NAME",
                "Line: 7 Syntax Error:\n\"@NAME as argument for @DISKSIZE\" "
                "was not expected\n"},
           Case{"@DRIVESIZE(5)",
                "Line: 7 Syntax Error:\n\"A drive letter between A and Z in "
                "@DRIVESIZE\" expected but not found\n"},
           Case{"@REMOVABLE(81)", "Reference to unavailable drive Q: by @Removable\n"},
       }) {
    SCOPED_TRACE(k.statement);
    EXPECT_EQ(fails(std::string(k.statement) + "\r\n"), k.message);
  }
}

// A network drive's kind is not known: @ASSUMEHARDDISK settles it, or the
// disk-type question, once.
TEST_F(FileFunctions, RemovableSettlesAnUnknownDrive) {
  vm::Profile p;
  auto n = testing_support::fixed_drive('N', tmp_ / "N");
  n.kind = vm::DriveKind::kRemote;
  p.drives = {n};
  tmp_.dir("N");
  boot(p);
  run("@DefineVars @Integer @R1 @EndVars\r\n"
      "@ASSUMEHARDDISK = 1 @R1 = @REMOVABLE(78)\r\n");
  EXPECT_EQ(integer("@R1"), 0);
  // The second script does not set @ASSUMEHARDDISK, so the question appears and the keys choose
  // the removable type. @R2 must reuse that answer.
  run("@DefineVars @Integer @R1 @Integer @R2 @EndVars\r\n"
      "@R1 = @REMOVABLE(78) @R2 = @REMOVABLE(78)\r\n",
      "{Down}{Enter}");
  EXPECT_EQ(screens().size(), 2u);  // asked once
  EXPECT_NE(screens()[0].find("Please select the disk type of output disk N:"), std::string::npos)
      << screens()[0];
  EXPECT_EQ(integer("@R1"), 1);
  EXPECT_EQ(integer("@R2"), 1);
}

TEST_F(FileFunctions, StackerDrives) {
  vm::Profile p;
  p.stacker = true;
  p.stacker_drives = {'D'};
  boot(p);
  // The small d checks that the letter is upper-cased before its drive number is worked out.
  run("@DefineVars @Integer @SD @Integer @SC @EndVars\r\n"
      "@SD = @STACKERDRIVE(d) @SC = @STACKERDRIVE(C)\r\n");
  EXPECT_EQ(integer("@SD"), 1);
  EXPECT_EQ(integer("@SC"), 0);
  boot(vm::Profile{});
  run("@DefineVars @Integer @SD @EndVars @SD = @STACKERDRIVE(D)\r\n");
  EXPECT_EQ(integer("@SD"), 0);
}

}  // namespace
