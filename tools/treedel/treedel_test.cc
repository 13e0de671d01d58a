#include "tools/treedel/treedel.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/dos.h"
#include "platform/machine.h"
#include "platform/runtime.h"
#include "platform/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using Names = std::vector<std::string>;

// A C: drive holding the given files (a name ending in "/" is a folder)
// and KEEP.TXT beside the tree.
class TreedelTest : public ::testing::Test {
 protected:
  void make(const Names& names) {
    tmp_.file("C/KEEP.TXT", "x");
    for (const auto& n : names) {
      if (n.ends_with("/")) {
        tmp_.dir("C/" + n);
      } else {
        tmp_.file("C/" + n, "x");
      }
    }
    vm::Profile p;
    p.drives = {testing_support::fixed_drive('C', tmp_ / "C")};
    vm::boot(p);
  }
  int run(const Names& args) {
    output_.clear();
    vm::machine().console_out = [&](std::string_view text) { output_ += text; };
    int code = treedel::treedel_main(args);
    rt::err().flush();
    vm::machine().console_out = nullptr;
    return code;
  }
  // What is left on C:, folders ending in "/".
  Names left() const {
    Names names;
    for (const auto& e : fs::recursive_directory_iterator(tmp_ / "C")) {
      std::string n = e.path().lexically_relative(tmp_ / "C").generic_string();
      names.push_back(e.is_directory() && !e.is_symlink() ? n + "/" : n);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // Each command line ends with 255 and its message, and nothing is deleted.
  struct Refused {
    Names args;
    const char* message;
  };
  void expect_refused(const std::vector<Refused>& cases) {
    const Names before = left();
    for (const Refused& c : cases) {
      SCOPED_TRACE(::testing::PrintToString(c.args));
      EXPECT_EQ(run(c.args), 255);
      EXPECT_NE(output_.find(c.message), std::string::npos) << output_;
      EXPECT_EQ(left(), before);
    }
  }
  TempDir tmp_;
  std::string output_;
};

TEST_F(TreedelTest, EverythingMatchesAndTheTreeIsGone) {
  make({"APP/A.TXT", "APP/README", "APP/SUB/B.DAT", "APP/SUB/DEEP/C.TXT", "APP/EMPTY/"});
  EXPECT_EQ(run({"C:\\APP", "*.*"}), 0);
  EXPECT_EQ(left(), Names{"KEEP.TXT"});
}

TEST_F(TreedelTest, TheRestAndTheirFoldersStay) {
  make({"APP/A.TXT", "APP/B.DOC", "APP/SUB/C.TXT", "APP/SUB2/D.DOC", "APP/SUB2/E.TXT",
        "APP/SUB3/X/F.TXT"});
  EXPECT_EQ(run({"c:\\app", "*.txt"}), 255);
  EXPECT_EQ(left(), (Names{"APP/", "APP/B.DOC", "APP/SUB2/", "APP/SUB2/D.DOC", "KEEP.TXT"}));
}

TEST_F(TreedelTest, ARelativeDirectory) {
  make({"APP/SUB/A.TXT"});
  ASSERT_EQ(dos::chdir("C:\\APP"), 0);
  EXPECT_EQ(run({"SUB", "*.*"}), 0);
  EXPECT_EQ(left(), (Names{"APP/", "KEEP.TXT"}));
}

// A read-only file cannot be deleted and keeps its folder; the walk goes
// on to the next folder.
TEST_F(TreedelTest, AReadOnlyFileStays) {
  make({"APP/R/RO.TXT", "APP/R/X.TXT", "APP/S/Y.TXT"});
  ASSERT_EQ(dos::set_attr("C:\\APP\\R\\RO.TXT", dos::kReadOnly), 0);
  EXPECT_EQ(run({"C:\\APP", "*.*"}), 255);
  EXPECT_EQ(left(), (Names{"APP/", "APP/R/", "APP/R/RO.TXT", "KEEP.TXT"}));
}

TEST_F(TreedelTest, AHiddenFileIsNotFoundAndKeepsItsFolder) {
  make({"APP/SUB/H.SYS", "APP/SUB/A.TXT", "APP/OTHER/B.TXT"});
  dos::set_attr("C:\\APP\\SUB\\H.SYS", dos::kHidden);
  if (dos::get_attr("C:\\APP\\SUB\\H.SYS").value != dos::kHidden) {
    GTEST_SKIP() << "no extended attributes in " << tmp_.path();
  }
  EXPECT_EQ(run({"C:\\APP", "*.*"}), 255);
  EXPECT_EQ(left(), (Names{"APP/", "APP/SUB/", "APP/SUB/H.SYS", "KEEP.TXT"}));
}

// "*." finds AFILE too: it is tried as a folder, fails quietly, and the
// walk goes on to ZSUB.
TEST_F(TreedelTest, AFileWithoutExtensionIsTriedAsAFolder) {
  make({"APP/AFILE", "APP/B.TXT", "APP/ZSUB/C.TXT"});
  EXPECT_EQ(run({"C:\\APP", "*.TXT"}), 255);
  EXPECT_EQ(left(), (Names{"APP/", "APP/AFILE", "KEEP.TXT"}));
}

// Nothing outside the directory can be reached: a pattern with a drive or
// a path is refused, and a host link inside the tree is not followed.
TEST_F(TreedelTest, NothingOutsideTheDirectory) {
  make({"APP/A.TXT", "APP/SUB/B.TXT", "OUT/F.TXT"});
  const std::vector<Refused> cases = {
      {{}, "Usage: TREEDEL directory pattern\r\n"},
      {{"C:\\APP"}, "Usage: TREEDEL directory pattern\r\n"},
      {{"C:\\APP", "..\\*.*"}, "without a drive or path"},
      {{"C:\\APP", "SUB/*.*"}, "without a drive or path"},
      {{"C:\\APP", "\\*.*"}, "without a drive or path"},
      {{"C:\\APP", "C:*.*"}, "without a drive or path"},
      {{"C:\\APP", ".."}, "without a drive or path"},
      {{"C:\\APP", ""}, "without a drive or path"},
  };
  expect_refused(cases);
  fs::create_directory_symlink(tmp_ / "C/OUT", tmp_ / "C/APP/LINK");
  EXPECT_EQ(run({"C:\\APP", "*.*"}), 255);
  EXPECT_EQ(left(), (Names{"APP/", "APP/LINK", "KEEP.TXT", "OUT/", "OUT/F.TXT"}));
}

// A clumsy directory never empties a drive: an empty one is a usage error,
// and one that leads to a drive's root is refused with nothing deleted.
TEST_F(TreedelTest, AWholeDriveIsNeverEmptied) {
  make({"APP/A.TXT", "X/B.TXT"});
  const std::vector<Refused> cases = {
      {{"", "*.*"}, "Usage: TREEDEL directory pattern\r\n"},
      {{"C:", "*.*"}, "C:\\ is the root of a drive; nothing is deleted\r\n"},
      {{".", "*.*"}, "C:\\ is the root"},
      {{"X\\..", "*.*"}, "C:\\ is the root"},
      {{"C:\\APP\\..", "*.*"}, "C:\\ is the root"},
      {{"\\", "*.*"}, "C:\\ is the root"},
      {{"c:\\", "*.*"}, "C:\\ is the root"},
  };
  expect_refused(cases);
}

TEST_F(TreedelTest, ATrailingBackslashNamesTheDirectory) {
  make({"APP/A.TXT", "APP/SUB/B.TXT"});
  EXPECT_EQ(run({"C:\\APP\\", "*.*"}), 0);
  EXPECT_EQ(left(), Names{"KEEP.TXT"});
}

}  // namespace
