// The file and directory verbs as a script writes them.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "install/core/core_testing.h"
#include "install/core/test_project.h"
#include "platform/dos.h"

namespace {

namespace fs = std::filesystem;

using core_testing::kProject;

// Boots a machine with a host folder as drive A: and compiles each script after the same project
// block, so a verb is tested from its spelling to its effect on the host's folders.
class VerbScripts : public core_testing::ScriptTest {
 protected:
  void SetUp() override {
    vm::Profile p;
    p.drives = {vm::parse_floppy_option("A=" + floppy_.path().string())};
    boot(p);
    floppy_.file("ONE.TXT", "one");
    floppy_.file("TWO.TXT", "two");
    floppy_.file("SKIP.DAT", "skip");
  }
  // Runs the statements after the project block; the run must get through.
  void run(const std::string& statements) {
    keys("xxxxx");
    // compile_script gives -1 when the script gets through. A failed ASSERT_ leaves only this
    // helper, and the test's later checks still run.
    ASSERT_EQ(compile_script(kProject + statements), -1) << shown();
  }
  // Runs the statements; the run must stop with a message.
  std::string fails(const std::string& statements) {
    // EXPECT_ rather than ASSERT_, which can only be used in a function that returns void.
    EXPECT_EQ(compile_script(kProject + statements), 1);  // a fatal error
    return shown();
  }
  static std::set<std::string> names(const fs::path& dir) {
    std::set<std::string> found;
    for (const auto& e : fs::directory_iterator(dir)) found.insert(e.path().filename().string());
    return found;
  }
  static std::string text(const fs::path& p) { return testing_support::slurp(p); }

  testing_support::TempDir floppy_;
};

TEST_F(VerbScripts, MkdirCopyAndChdir) {
  // Each backslash is doubled twice, once for C++ and once for the script's own strings. The
  // statements build on each other: the last @MkDir is relative and so lands in C:\APP\DOCS.
  run("@MkDir(\"C:\\\\APP\\\\DOCS\")\r\n"
      "@Copy(\"A:\\\\*.TXT\", \"C:\\\\APP\\\\DOCS\")\r\n"
      "@Copy(\"a:\\\\*.txt\", \"C:\\\\APP\\\\*.BAK\")\r\n"
      "@Copy(\"A:\\\\*.TXT\", \"C:\\\\APP\\\\ALL.TXT  \")\r\n"
      "@ChDir \"\\\\APP\\\\\"\r\n"
      "@ChDir(\"DOCS\")\r\n"
      "@MkDir(\"SUB\")\r\n");
  EXPECT_EQ(names(tmp_ / "APP"), (std::set<std::string>{"DOCS", "ONE.BAK", "TWO.BAK", "ALL.TXT"}));
  EXPECT_EQ(names(tmp_ / "APP" / "DOCS"), (std::set<std::string>{"ONE.TXT", "TWO.TXT", "SUB"}));
  EXPECT_EQ(text(tmp_ / "APP" / "ONE.BAK"), "one");
  // Both files are copied to the one name, ONE.TXT first, so the later text stays.
  EXPECT_EQ(text(tmp_ / "APP" / "ALL.TXT"), "two");
  // getcwd counts from 1 for A:, so 3 is C:, while get_drive gives 2 for it.
  EXPECT_EQ(dos::getcwd(3).value, "APP\\DOCS");  // @MkDir left it as it was
}

TEST_F(VerbScripts, RenameChmodDeleteRmdir) {
  tmp_.file("DIR/ONE.TXT", "one");
  tmp_.file("DIR/TWO.TXT", "two");
  tmp_.file("DIR/TWO.OLD", "old");
  tmp_.dir("GONE");
  // The order matters. ONE.TXT becomes ONE.OLD, while TWO.TXT keeps its name since TWO.OLD exists;
  // it is then hidden, and @Delete must still find it.
  run("@Rename(\"C:\\\\DIR\\\\*.TXT\", \"*.OLD\")\r\n"
      "@Chmod(\"C:\\\\DIR\\\\*.OLD\", \"R+A-\")\r\n"
      "@FileAttr(\"C:\\\\DIR\\\\TWO.TXT\", \"h+\")\r\n"
      "@Delete(\"C:\\\\DIR\\\\*.TXT\")\r\n"
      "@RmDir(\"C:\\\\GONE\\\\\")\r\n");
  EXPECT_EQ(names(tmp_ / "DIR"), (std::set<std::string>{"ONE.OLD", "TWO.OLD"}));
  EXPECT_EQ(text(tmp_ / "DIR" / "TWO.OLD"), "old");  // never renamed onto a file
  EXPECT_EQ(dos::get_attr("C:\\DIR\\ONE.OLD").value, dos::kReadOnly);
  EXPECT_FALSE(fs::exists(tmp_ / "GONE"));
}

TEST_F(VerbScripts, Chdrive) {
  struct Case {
    const char* statements;
    int drive;
  };
  for (const Case& c : {Case{"@ChDrive A\r\n", 0}, Case{"@ChDrive(a)\r\n", 0},
                        Case{"@DefineVars @Drive @D = a @EndVars\r\n@ChDrive @D\r\n", 0},
                        Case{"@ChDrive A @ChDrive(C)\r\n", 2}}) {
    SCOPED_TRACE(c.statements);
    // Each case starts on C:, so a verb that does nothing fails the cases that expect A:.
    dos::set_drive(2);
    run(c.statements);
    EXPECT_EQ(dos::get_drive(), c.drive);
  }
}

TEST_F(VerbScripts, InDisplayText) {
  // A verb within display text is carried out, not just shown as text.
  run("@Display before @MkDir(\"C:\\\\NEW\") after @EndDisplay\r\n");
  EXPECT_TRUE(fs::is_directory(tmp_ / "NEW"));
}

TEST_F(VerbScripts, Errors) {
  struct Case {
    const char* statements;
    const char* message;
  };
  // The project block comes first, which puts the statements' first line at 7 in the messages.
  const Case cases[] = {
      {"@Rename(\"C:\\\\INSTALL.DAT\", \"D:X.DAT\")\r\n",
       "Drive specified in second argument to @Rename()\n"},
      {"@ChDrive 5\r\n", "Line: 7 Syntax Error:\n\"a drive letter\" expected but not found\n"},
      {"@ChDrive @Name\r\n", "Line: 7 Syntax Error:\n\"@NAME\" was not expected\n"},
      {"@ChDir C:\\\\\r\n", "Line: 7 Syntax Error:\n\"a directory\" expected but not found\n"},
      {"@Copy(\"A:\\\\ONE.TXT\")\r\n",
       "Line: 7 Syntax Error:\n\"Quoted string or @QString variable for argument 2 in @COPY()\" "
       "expected\nbut not found\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statements);
    EXPECT_EQ(fails(c.statements), c.message);
  }
  EXPECT_TRUE(fs::exists(tmp_ / "INSTALL.DAT"));
}

}  // namespace
