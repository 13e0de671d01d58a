/*
 * Runs internal commands against a booted virtual machine and compares both the exit code and the
 * exact text each one prints. Every test gets two temporary host folders as drives C: and D:, and
 * the fixture's helper redirects a command's output to a file on D:, which the test then reads
 * straight from the host. Effects on the drives are checked the same way, through host file calls
 * rather than through the commands under test.
 */
#include "platform/command.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/dos.h"
#include "platform/machine.h"
#include "platform/runtime.h"
#include "platform/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::slurp;
using testing_support::TempDir;

class InternalCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    vm::Profile p;
    p.drives = {testing_support::fixed_drive('C', c_.path()),
                testing_support::fixed_drive('D', d_.path())};
    p.environment = {"PATH=C:\\DOS"};
    vm::boot(p);
  }
  // The question test installs a reader that refers to a string local to its loop, so the hook
  // must not outlive the test.
  void TearDown() override { vm::machine().console_in = nullptr; }
  // Runs a command line with its output sent to a file of D:; gives the
  // exit code and what it wrote.
  std::pair<int, std::string> run(const std::string& line) {
    // A leftover file would pass for new output. With it gone, "(none)" means no file was made,
    // while "" means the command ran and printed nothing.
    fs::remove(d_ / "OUT.TXT");
    // No space goes before ">", because ECHO would print it as part of its text.
    const auto code = command::run_internal(line + ">D:\\OUT.TXT");
    const std::string said = fs::exists(d_ / "OUT.TXT") ? slurp(d_ / "OUT.TXT") : "(none)";
    // -1 stands for "no internal command", apart from the 0 and 1 that commands return.
    return {code.value_or(-1), said};
  }
  TempDir c_, d_;
};

// One session of commands, each seeing what the ones before it did.
TEST_F(InternalCommand, WorkOnTheDrivesWithDosMessages) {
  // The literal is split because "a" and "f" are hex digits and would otherwise join the \x1A
  // escape. TYPE must stop at that 1Ah byte, while COPY must carry the bytes after it too.
  c_.file("ONE.TXT", "one\r\n\x1A" "after the end of the text");
  c_.file("RO.TXT", "read-only");
  ASSERT_EQ(dos::set_attr("C:\\RO.TXT", dos::kReadOnly), 0);
  struct Step {
    const char* line;
    int code;
    const char* output;
  };
  // The order matters. The first COPY needs the root current again after "CD\". The wildcard COPY
  // makes ONE.BAK and RO.BAK, which REN turns into ONE.OLD and RO.OLD, so the next rename clashes
  // and one DEL clears both. MADE still holds ONE.TXT, which is why RD fails.
  const Step steps[] = {
      {"VER", 0, "\r\nMS-DOS Version 6.22\r\n\r\n"},
      {"echo  two  words", 0, " two  words\r\n"},
      {"ECHO.", 0, "\r\n"},
      {"ECHO", 0, "ECHO is on\r\n"},
      {"ECHO off", 0, ""},
      {"SET blaster=A220 I5", 0, ""},
      {"SET NOVALUE", 1, "Syntax error\r\n"},
      {"MD C:\\MADE", 0, ""},
      {"MKDIR C:\\MADE", 1, "Unable to create directory\r\n"},
      {"MD", 1, "Required parameter missing\r\n"},
      {"CD MADE", 0, ""},
      {"CHDIR", 0, "C:\\MADE\r\n"},
      {"CD D:", 0, "D:\\\r\n"},
      {"CD \\NOWHERE", 1, "Invalid directory\r\n"},
      {"CD\\", 0, ""},
      {"COPY ONE.TXT MADE", 0, "        1 file(s) copied\r\n"},
      {"COPY C:\\*.TXT C:\\MADE\\*.BAK", 0,
       "C:\\ONE.TXT\r\nC:\\RO.TXT\r\n        2 file(s) copied\r\n"},
      {"COPY C:\\ONE.TXT C:\\ONE.TXT", 1,
       "File cannot be copied onto itself\r\n        0 file(s) copied\r\n"},
      {"COPY C:\\NONE.TXT", 1, "File not found - C:\\NONE.TXT\r\n        0 file(s) copied\r\n"},
      {"TYPE C:\\MADE\\ONE.TXT", 0, "one\r\n"},
      {"TYPE C:\\NONE.TXT", 1, "File not found - C:\\NONE.TXT\r\n"},
      {"REN C:\\MADE\\*.BAK *.OLD", 0, ""},
      {"RENAME C:\\MADE\\ONE.OLD RO.OLD", 1, "Duplicate file name or file not found\r\n"},
      {"DEL C:\\MADE\\*.OLD", 0, ""},
      {"ERASE C:\\MADE\\*.OLD", 1, "File not found\r\n"},
      {"DEL C:\\RO.TXT", 1, "Access denied\r\n"},
      {"RD C:\\MADE", 1, "Invalid path, not directory,\r\nor directory not empty\r\n"},
      {"REM anything at all", 0, ""},
      {"D:", 0, ""},
      {"Q:", 1, "Invalid drive specification\r\n"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.line);
    const auto [code, said] = run(s.line);
    EXPECT_EQ(code, s.code);
    EXPECT_EQ(said, s.output);
  }
  // SET stores the name in upper case and leaves the value as typed.
  EXPECT_EQ(rt::getenv("BLASTER").value_or(""), "A220 I5");
  EXPECT_EQ(slurp(c_ / "MADE/ONE.TXT"), slurp(c_ / "ONE.TXT"));
  EXPECT_TRUE(fs::exists(c_ / "RO.TXT"));
  // Drives count from 0 for A:, so 3 is D:; the failed "Q:" did not move it.
  EXPECT_EQ(dos::get_drive(), 3);
  // An optional holding 0 or 1 would be true, so this checks that no command ran, not that one
  // failed.
  EXPECT_FALSE(command::run_internal("CARDSET 1 290"));
  EXPECT_FALSE(command::run_internal("C:\\DOS\\EDIT.COM"));
}

// DEL of every file of a directory asks first, as DOS does.
TEST_F(InternalCommand, DeletingEveryFileAsks) {
  c_.file("APP/A.TXT");
  c_.file("APP/B.DAT");
  // "n" comes first, since the files must survive it for the "y" round to delete them.
  for (const char* answer : {"n\r", "y\r"}) {
    SCOPED_TRACE(answer);
    std::string typed = answer;
    vm::machine().console_in = [&typed] {
      // A negative value tells the DOS read that the input has ended.
      if (typed.empty()) return -1;
      const int c = typed.front();
      typed.erase(0, 1);
      return c;
    };
    const auto [code, said] = run("DEL C:\\APP");
    EXPECT_EQ(code, 0);
    EXPECT_EQ(said, std::string("All files in directory will be deleted!\r\nAre you sure (Y/N)?") +
                        answer[0] + "\r\n");
    EXPECT_EQ(fs::exists(c_ / "APP/A.TXT"), answer[0] == 'n');
  }
  // Only an empty directory can be removed, so this also shows that B.DAT is gone.
  EXPECT_EQ(run("RD C:\\APP").first, 0);
  EXPECT_FALSE(fs::exists(c_ / "APP"));
}

TEST_F(InternalCommand, DirListsTheFilesAndTheFreeSpace) {
  c_.file("SUB/README.TXT", "12345");
  c_.file("SUB/DATA", std::string(1234, 'x'));
  const auto [code, said] = run("DIR C:\\SUB");
  EXPECT_EQ(code, 0);
  // Only fragments are compared, because file dates and free space vary between runs. The total is
  // 5 + 1234 = 1,239.
  for (const char* line : {" Volume in drive C has no label\r\n", " Directory of C:\\SUB\r\n",
                           "\r\nREADME   TXT              5 ", "\r\nDATA                  1,234 ",
                           "        2 file(s)          1,239 bytes\r\n", " bytes free\r\n"}) {
    EXPECT_NE(said.find(line), std::string::npos) << line << " in\n" << said;
  }
  EXPECT_EQ(run("DIR C:\\SUB\\*.EXE"), (std::pair<int, std::string>{
                                            1, "\r\n Volume in drive C has no label\r\n"
                                               " Directory of C:\\SUB\r\n\r\nFile not found\r\n"}));
}

// The commands stay on the drives: a path that climbs out of the root
// stays at the root.
TEST_F(InternalCommand, PathsStayInsideTheDrive) {
  // The drive's root lies one level below the temporary folder, so anything that climbed out would
  // land where the checks below can see it.
  fs::create_directories(c_ / "inner");
  vm::Profile p;
  p.drives = {testing_support::fixed_drive('C', c_ / "inner"),
              testing_support::fixed_drive('D', d_.path())};
  vm::boot(p);
  EXPECT_EQ(run("MD C:\\..\\..\\ESCAPED").first, 0);
  EXPECT_EQ(command::run_internal("ECHO x > C:\\..\\ECHOED.TXT"), 0);
  EXPECT_TRUE(fs::is_directory(c_ / "inner/ESCAPED"));
  // The blank before ">" stays in the echoed text.
  EXPECT_EQ(slurp(c_ / "inner/ECHOED.TXT"), "x \r\n");
  EXPECT_FALSE(fs::exists(c_ / "ESCAPED"));
  EXPECT_FALSE(fs::exists(c_ / "ECHOED.TXT"));
}

}  // namespace
