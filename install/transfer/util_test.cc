/*
 * Checks path splitting, trimming, bounded copying and slash conversion on plain strings; the
 * tests need no files and share no state.
 */
#include "install/transfer/util.h"

#include <gtest/gtest.h>

namespace {

TEST(ParseFile, SplitsIntoFourParts) {
  struct Case {
    const char* path;
    const char* drive;
    const char* dir;
    const char* name;
    const char* ext;
  };
  const Case cases[] = {
      {"C:README", "C", "", "README", ""},
      {"\\README.TXT", "", "\\", "README", "TXT"},
      {"A:\\SUB\\DIR\\FILE.DAT", "A", "\\SUB\\DIR\\", "FILE", "DAT"},
      {"SUB\\FILE.DAT", "", "\\SUB\\", "FILE", "DAT"},  // a backslash is put in front
      {"a:/x/y.z", "a", "/x/", "y", "z"},
      {"LONGERNAME.TEXT", "", "", "LONGERNA", "TEX"},  // cut to 8.3 as DOS does
      {"FOO..TXT", "", "", "FOO", "TXT"},               // trailing "." of a name removed
      {"NAME.", "", "", "NAME", ""},
      {"C:\\DIR\\", "C", "\\DIR\\", "", ""},
      {"", "", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Each output starts as "x", so a part the path lacks has to be actively emptied rather than
    // just left alone.
    std::string drive = "x", dir = "x", name = "x", ext = "x";
    parse_file(c.path, &drive, &dir, &name, &ext);
    EXPECT_EQ(drive, c.drive);
    EXPECT_EQ(dir, c.dir);
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(ext, c.ext);
  }
  std::string name;
  parse_file("C:\\A\\B.C", nullptr, nullptr, &name, nullptr);  // outputs are optional
  EXPECT_EQ(name, "B");
}

TEST(TrimDir, DropsOneTrailingBackslash) {
  EXPECT_EQ(trim_dir(std::nullopt), std::nullopt);
  // A lone backslash is the root; dropping it would leave an empty path.
  EXPECT_EQ(trim_dir("\\"), "\\");
  EXPECT_EQ(trim_dir("C:\\DIR\\"), "C:\\DIR");
  EXPECT_EQ(trim_dir("C:\\DIR\\\\"), "C:\\DIR\\");
  EXPECT_EQ(trim_dir("C:\\DIR"), "C:\\DIR");
  EXPECT_EQ(trim_dir(""), "");
  // An overlong path is cut rather than refused.
  EXPECT_EQ(trim_dir(std::string(300, 'A'))->size(), 254u);
}

TEST(SStrncpy, CopiesAtMostSizeLessOne) {
  std::string s = "old";
  // The size counts a terminator: 1 leaves room for no character and still clears the old text, 3
  // leaves room for two.
  EXPECT_EQ(s_strncpy(s, "HELLO", 1), 0u);
  EXPECT_EQ(s, "");
  EXPECT_EQ(s_strncpy(s, "HELLO", 3), 2u);
  EXPECT_EQ(s, "HE");
  EXPECT_EQ(s_strncpy(s, "HELLO", 6), 5u);
  EXPECT_EQ(s, "HELLO");
  EXPECT_EQ(s_strncpy(s, "HELLO", 100), 5u);
  // Size 0 must not wrap round to a huge limit when one is taken off; it empties the string.
  EXPECT_EQ(s_strncpy(s, "HELLO", 0), 0u);
  EXPECT_EQ(s, "");
}

TEST(Fixslashes, EveryForwardSlash) {
  std::string s = "C:/A/B\\C/";
  EXPECT_EQ(fixslashes(s), "C:\\A\\B\\C\\");
}

}  // namespace
