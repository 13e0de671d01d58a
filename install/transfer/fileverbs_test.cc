/*
 * Calls the verb functions directly, without a script, on drives that are folders of the host.
 * Each test lays out files there, runs a verb and compares names, contents, attributes or the
 * current drive and directory. Within a test the steps share one set of drives, so later checks
 * rest on what earlier steps left behind. Failures the verbs keep quiet about are tested by
 * showing that nothing changed.
 */
#include "install/transfer/fileverbs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "install/transfer/engine_testing.h"
#include "platform/dos.h"

namespace {

namespace fs = std::filesystem;

class FileVerbs : public engine_testing::EngineTest {
 protected:
  // The names in a host folder.
  static std::set<std::string> names(const fs::path& dir) {
    std::set<std::string> found;
    for (const auto& e : fs::directory_iterator(dir)) found.insert(e.path().filename().string());
    return found;
  }
  static std::string text(const fs::path& p) { return testing_support::slurp(p); }
};

TEST_F(FileVerbs, ChdirAndChdrive) {
  c_.dir("SUB/IN");
  verb_chdir("\\sub\\");
  // The value has no drive and no leading backslash, and is empty in a root.
  EXPECT_EQ(dos::getcwd(0).value, "SUB");
  verb_chdir("IN");
  EXPECT_EQ(dos::getcwd(0).value, "SUB\\IN");
  verb_chdir("\\NONE");  // not reported
  EXPECT_EQ(dos::getcwd(0).value, "SUB\\IN");
  verb_chdir("\\");
  EXPECT_EQ(dos::getcwd(0).value, "");
  verb_chdrive('a');
  EXPECT_EQ(dos::get_drive(), 0);
  verb_chdrive('C');
  EXPECT_EQ(dos::get_drive(), 2);
}

TEST_F(FileVerbs, Chmod) {
  c_.file("ONE.TXT");
  c_.file("TWO.TXT");
  c_.file("KEEP.DAT");
  ASSERT_EQ(dos::set_attr("C:\\ONE.TXT", dos::kReadOnly), 0);
  struct Case {
    const char *pattern, *attributes;
    std::uint8_t one, two;
  };
  // The rows run in order on the same files, each starting from the attributes the one before
  // left. In the third only ONE.TXT changes: archive and hidden become system and read-only, as
  // the last H has no sign.
  const Case cases[] = {
      {"C:\\*.TXT", "R-A+", dos::kArchive, dos::kArchive},
      {"*.txt", "h+", dos::kArchive | dos::kHidden, dos::kArchive | dos::kHidden},
      {"ONE.TXT", "s+r+ a- H", dos::kSystem | dos::kReadOnly, dos::kArchive | dos::kHidden},
      {"C:\\*.TXT", "RHSA", 0, 0},  // a letter without "+" clears
      {"C:\\NONE.*", "R+", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " " + c.attributes);
    verb_chmod(c.pattern, c.attributes);
    EXPECT_EQ(dos::get_attr("C:\\ONE.TXT").value, c.one);
    EXPECT_EQ(dos::get_attr("C:\\TWO.TXT").value, c.two);
    // Only these two bits are checked, so an archive bit on the file does not matter.
    EXPECT_EQ(dos::get_attr("C:\\KEEP.DAT").value & (dos::kReadOnly | dos::kHidden), 0);
  }
}

TEST_F(FileVerbs, CopyToPatternDirectoryOrName) {
  a_.file("ONE.TXT", "one");
  a_.file("TWO.TXT", "two");
  a_.file("NOT.DAT", "not");
  c_.dir("DOCS");
  c_.dir("SUB");
  verb_copy("A:\\*.TXT", "C:\\DOCS  ");  // an existing directory: under their own names
  EXPECT_EQ(names(c_ / "DOCS"), (std::set<std::string>{"ONE.TXT", "TWO.TXT"}));
  EXPECT_EQ(text(c_ / "DOCS" / "TWO.TXT"), "two");
  verb_copy("a:\\*.txt", "C:\\DOCS\\*.BAK");  // a pattern applied to each name
  EXPECT_EQ(names(c_ / "DOCS"),
            (std::set<std::string>{"ONE.TXT", "TWO.TXT", "ONE.BAK", "TWO.BAK"}));
  EXPECT_EQ(text(c_ / "DOCS" / "ONE.BAK"), "one");
  verb_copy("A:\\*.TXT", "C:\\SINGLE.TXT");  // every match in turn to one name
  // Depends on the search giving ONE.TXT before TWO.TXT: the last copy is the one that stays.
  EXPECT_EQ(text(c_ / "SINGLE.TXT"), "two");
  // A root, a directory written with its backslash, a drive's current
  // directory.
  verb_copy("A:\\ONE.TXT", "C:\\");
  EXPECT_EQ(text(c_ / "ONE.TXT"), "one");
  verb_copy("A:\\TWO.TXT", "C:\\SUB\\");
  EXPECT_EQ(text(c_ / "SUB" / "TWO.TXT"), "two");
  // Makes C:\SUB the directory that a bare "C:" stands for in the next copy.
  ASSERT_EQ(dos::chdir("\\SUB"), 0);
  verb_copy("A:\\NOT.DAT", "C:");
  EXPECT_EQ(text(c_ / "SUB" / "NOT.DAT"), "not");
  verb_copy("A:\\NONE.*", "C:\\DOCS");  // nothing matches: nothing happens
  // Still the four files of the first two copies.
  EXPECT_EQ(names(c_ / "DOCS").size(), 4u);
}

TEST_F(FileVerbs, DeleteAndRmdir) {
  c_.file("OLD/A.TMP");
  c_.file("OLD/B.TMP");
  c_.file("OLD/C.TXT");
  verb_delete("C:\\OLD\\*.TMP");
  EXPECT_EQ(names(c_ / "OLD"), std::set<std::string>{"C.TXT"});
  verb_rmdir("C:\\OLD\\");  // not empty: not reported
  EXPECT_TRUE(fs::exists(c_ / "OLD"));
  // In lower case and without a drive: the verb turns the pattern to upper case, and the current
  // drive is searched. With C.TXT gone the directory is empty and can be removed.
  verb_delete("\\old\\c.txt");
  verb_rmdir("C:\\OLD\\");
  EXPECT_FALSE(fs::exists(c_ / "OLD"));
  verb_delete("C:\\NONE\\*.*");
}

TEST_F(FileVerbs, Rename) {
  c_.file("DIR/ONE.TXT", "one");
  c_.file("DIR/TWO.TXT", "two");
  c_.file("DIR/TWO.BAK", "old two");
  // The source below names no directory, so it is taken from C:\DIR.
  ASSERT_EQ(dos::chdir("\\DIR"), 0);
  verb_rename("*.TXT", "*.BAK");  // TWO.BAK exists: TWO.TXT stays
  EXPECT_EQ(names(c_ / "DIR"), (std::set<std::string>{"ONE.BAK", "TWO.BAK", "TWO.TXT"}));
  EXPECT_EQ(text(c_ / "DIR" / "TWO.BAK"), "old two");
  EXPECT_EQ(text(c_ / "DIR" / "ONE.BAK"), "one");
  // Back in the root, so that NEW.TXT can land in C:\DIR only because the source lies there.
  ASSERT_EQ(dos::chdir("\\"), 0);
  verb_rename("C:\\DIR\\TWO.TXT", "NEW.TXT");  // in the source's directory
  EXPECT_EQ(text(c_ / "DIR" / "NEW.TXT"), "two");
  // The new name's path counts from the source's directory, C:\DIR, and not from the current one.
  verb_rename("DIR\\NEW.TXT", "..\\TOP.TXT");
  EXPECT_EQ(text(c_ / "TOP.TXT"), "two");
  EXPECT_NE(fatal([] {
              verb_rename("C:\\TOP.TXT", "D:X.TXT");
            }).find("Drive specified in second argument to @Rename()"),
            std::string::npos);
  EXPECT_TRUE(fs::exists(c_ / "TOP.TXT"));
}

TEST_F(FileVerbs, MkdirLeavesDriveAndDirectories) {
  c_.dir("SUB");
  a_.dir("HOME");
  // Neither drive is left in its root, so a verb that went back to the root instead of the saved
  // directory would fail the checks.
  ASSERT_EQ(dos::chdir("C:\\SUB"), 0);
  ASSERT_EQ(dos::chdir("A:\\HOME"), 0);
  struct Case {
    const char* dir;
    fs::path made;
  };
  const Case cases[] = {
      {"C:\\A\\B\\C", c_ / "A" / "B" / "C"},
      {"c:\\x\\", c_ / "X"},
      {"REL\\DEEP", c_ / "SUB" / "REL" / "DEEP"},  // against C:'s current directory
      {"A:NEW", a_ / "HOME" / "NEW"},              // against A:'s
      {"A:..\\UP", a_ / "UP"},
      {"\\ROOT", c_ / "ROOT"},
      {"C:\\A\\B", c_ / "A" / "B"},  // there already
  };
  // The order counts: the last row needs the directories the first one made.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    verb_mkdir(project_, c.dir);
    EXPECT_TRUE(fs::is_directory(c.made));
    EXPECT_EQ(dos::get_drive(), 2);
    EXPECT_EQ(dos::getcwd(3).value, "SUB");
    EXPECT_EQ(dos::getcwd(1).value, "HOME");
    // The verb sets this flag while it works and has to put it back.
    EXPECT_EQ(project_.flags & kTerseFlag, 0);
  }
  EXPECT_EQ(screen().find("Making:"), std::string::npos);  // quietly
  verb_mkdir(project_, "Q:\\NONE");                        // no such drive: nothing
  EXPECT_EQ(dos::get_drive(), 2);
  EXPECT_NE(fatal([&] { verb_mkdir(project_, "B:\\LOCKED"); }).find("Directory: LOCKED"),
            std::string::npos);  // write-protected
  EXPECT_FALSE(fs::exists(b_ / "LOCKED"));
}

}  // namespace
