/*
 * Checks the string functions against tables of cases, then runs file searches on a booted virtual
 * machine. pattern_cmp, iswild and expand_wild need no machine and are called directly. The search
 * test uses a fixture whose drive C is a temporary directory, so files made through `tmp_` are the
 * ones the DOS search finds.
 */
#include "install/transfer/wildcard.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/machine.h"
#include "platform/test_support.h"

namespace {

TEST(PatternCmp, Rules) {
  struct Case {
    const char *pname, *pext, *name, *ext;
    int match;
  };
  // A star stands for question marks up to the full 8 or 3 characters, and a part of full width
  // also matches shorter names; so "*" accepts an empty extension while "ABCD?" rejects "ABCD".
  const Case cases[] = {
      {"*", "*", "README", "TXT", 1},  // "*.*" matches every name
      {"*", "*", "A", "", 1},
      {"*", "", "README", "", 1},  // "*." only names without extension
      {"*", "", "README", "TXT", 0},
      {"ABCD?", "TXT", "ABCDE", "TXT", 1},  // "?" in a shorter pattern: exactly one
      {"ABCD?", "TXT", "ABCD", "TXT", 0},
      {"ABCD?", "TXT", "ABCDEF", "TXT", 0},
      {"ABCD????", "", "ABCD", "", 1},  // an eight-character pattern reaches the end
      {"A*XYZ", "*", "ABC", "DAT", 1},  // characters after "*" are ignored
      {"A*XYZ", "*", "A", "", 1},
      {"A*XYZ", "*", "BXYZ", "", 0},
      {"readme", "txt", "README", "TXT", 1},  // case is ignored
      {"R?ADME", "T?T", "RXADME", "TXT", 1},
      {"READ*", "T?", "README", "TXT", 0},
      {"LONGERNA", "TEX", "LONGERNAME", "TEXT", 1},  // beyond 8.3 is not compared
      {"LONG", "TXT", "LONGERNAME", "TXT", 0},
      {"LONGERNAMEX", "*", "LONGERNA", "", 1},  // the pattern counts up to 8 too
      {"", "", "A", "", 0},
      {"A", "", "A", "", 1},
      {"A", "", "B", "", 0},
      {"*", "T*", "X", "TXT", 1},
      {"*", "T*", "X", "DOC", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pname) + "." + c.pext + " ~ " + c.name + "." + c.ext);
    EXPECT_EQ(pattern_cmp(c.pname, c.pext, c.name, c.ext), c.match);
  }
}

TEST(Iswild, StarOrQuestionMark) {
  EXPECT_EQ(iswild("A*.TXT"), 1);
  EXPECT_EQ(iswild("A?.TXT"), 1);
  EXPECT_EQ(iswild("C:\\A.TXT"), 0);
}

TEST(ExpandWild, AppliesPatternToName) {
  struct Case {
    const char *pattern, *name, *result;
  };
  // Filling goes by position: in "A?C.*" on XYZ.DOC the question mark takes the second letter,
  // giving AYC; the star in "NEW*" starts at the fourth, which OLD lacks, so only NEW is left.
  const Case cases[] = {
      {"C:\\DOCS\\*.BAK", "README.TXT", "C:\\DOCS\\README.BAK"},
      {"*.*", "README.TXT", "README.TXT"},
      {"A?C.*", "XYZ.DOC", "AYC.DOC"},
      {"*", "README.TXT", "README"},
      {"??", "README.TXT", "RE"},
      {"????.X", "AB", "AB.X"},
      {"NEW*.TXT", "OLD.DAT", "NEW.TXT"},
      {"X*.*", "README.TXT", "XEADME.TXT"},
      {"*.?", "README.TXT", "README.T"},
      {"*.T*", "A.XY", "A.TY"},
      {"FIXED.NAM", "README.TXT", "FIXED.NAM"},
      {"D:\\*.*", "C:\\SUB\\FILE.DAT", "D:\\FILE.DAT"},
      {"C:*.OLD", "FILE.DAT", "C:FILE.OLD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " <- " + c.name);
    std::string name = c.name;
    EXPECT_EQ(&expand_wild(c.pattern, name), &name);
    EXPECT_EQ(name, c.result);
  }
  std::string name = "A.TXT";
  expand_wild(std::string(200, 'X') + "\\*.*", name);
  EXPECT_EQ(name.size(), 149u);  // the result's buffer holds 149 characters
}

class WildcardSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    vm::Profile p;
    p.drives = {testing_support::fixed_drive('C', tmp_.path())};
    vm::boot(p);
  }
  // Takes the path by value because each hit overwrites its file part. From the second call on the
  // pattern is gone from `path`, so the same record `f` must carry the search along.
  std::vector<std::string> all(std::string path) {
    std::vector<std::string> found;
    dos::FindData f;
    while (wildcard_search(path, f) == 0) found.push_back(path);
    return found;
  }
  testing_support::TempDir tmp_;
};

TEST_F(WildcardSearch, GivesEachFileInItsPath) {
  tmp_.file("SUB/B.TXT");
  tmp_.file("SUB/A.TXT");
  tmp_.file("SUB/H.TXT");
  tmp_.file("SUB/C.DAT");
  // A directory whose name fits the pattern; it must not be listed, while the hidden H.TXT must.
  tmp_.dir("SUB/D.TXT");
  ASSERT_EQ(dos::set_attr("C:\\SUB\\H.TXT", dos::kHidden | dos::kReadOnly), 0);
  EXPECT_EQ(all("C:\\SUB\\*.TXT"),
            (std::vector<std::string>{"C:\\SUB\\A.TXT", "C:\\SUB\\B.TXT", "C:\\SUB\\H.TXT"}));
  // Makes SUB current for the patterns without a directory; their results keep the prefix as
  // written, "C:" or nothing.
  ASSERT_EQ(dos::chdir("\\SUB"), 0);
  EXPECT_EQ(all("*.DAT"), std::vector<std::string>{"C.DAT"});
  EXPECT_EQ(all("C:A.*"), std::vector<std::string>{"C:A.TXT"});
  EXPECT_TRUE(all("\\NONE\\*.*").empty());
  EXPECT_TRUE(all("*.XYZ").empty());
}

}  // namespace
