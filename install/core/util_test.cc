/*
 * Checks the path helpers mostly through tables of input and expected text. The splitting,
 * trimming and copying tests need no set-up, as they work on text alone. Making a path absolute
 * runs under the engine fixture, because a drive without a backslash is resolved against that
 * drive's current directory and a bad path ends in a fatal error whose message is examined.
 */
#include "install/core/util.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "install/transfer/engine_testing.h"
#include "install/transfer/s_read.h"
#include "install/transfer/time.h"
#include "platform/dos.h"

namespace {

namespace fs = std::filesystem;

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
      {"FOO..TXT", "", "", "FOO", "TXT"},              // trailing "." of a name removed
      {"NAME.", "", "", "NAME", ""},
      {"C:\\DIR\\", "C", "\\DIR\\", "", ""},
      {"", "", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The outputs start out as "x", so a part that should be empty passes only if parse_file
    // really clears it.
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
  EXPECT_EQ(trim_dir("\\"), "\\");
  EXPECT_EQ(trim_dir("C:\\DIR\\"), "C:\\DIR");
  EXPECT_EQ(trim_dir("C:\\DIR\\\\"), "C:\\DIR\\");
  EXPECT_EQ(trim_dir("C:\\DIR"), "C:\\DIR");
  EXPECT_EQ(trim_dir(""), "");
  // The limit of 255 includes one place that is not used for text, which leaves 254 characters.
  EXPECT_EQ(trim_dir(std::string(300, 'A'))->size(), 254u);
}

TEST(SStrncpy, CopiesAtMostSizeLessOne) {
  std::string s = "old";
  // A size of 1 has room for no character, yet the old text must still be replaced.
  EXPECT_EQ(s_strncpy(s, "HELLO", 1), 0u);
  EXPECT_EQ(s, "");
  EXPECT_EQ(s_strncpy(s, "HELLO", 3), 2u);
  EXPECT_EQ(s, "HE");
  EXPECT_EQ(s_strncpy(s, "HELLO", 6), 5u);
  EXPECT_EQ(s, "HELLO");
  EXPECT_EQ(s_strncpy(s, "HELLO", 100), 5u);
  // `s` holds "HELLO" at this point, so the empty result below proves that size 0 clears the
  // target rather than leaving it alone.
  EXPECT_EQ(s_strncpy(s, "HELLO", 0), 0u);
  EXPECT_EQ(s, "");
}

TEST(Fixslashes, EveryForwardSlash) {
  std::string s = "C:/A/B\\C/";
  EXPECT_EQ(fixslashes(s), "C:\\A\\B\\C\\");
}

using UtilTest = engine_testing::EngineTest;

TEST_F(UtilTest, MakeRelAbs) {
  c_.dir("SUB/DEEP");
  // With C: two levels deep, "C:FILE" and "c:..\F" give results that could not come from the base
  // A:\ELSE, which shows that the base is ignored for them.
  ASSERT_EQ(dos::chdir("C:\\SUB\\DEEP"), 0);
  struct Case {
    const char *path, *base, *result;
  };
  const Case cases[] = {
      {"FILE.TXT", "C:\\BASE\\DIR", "C:\\BASE\\DIR\\FILE.TXT"},
      {".\\FILE.TXT", "C:\\BASE\\DIR\\", "C:\\BASE\\DIR\\FILE.TXT"},
      {"..\\FILE.TXT", "C:\\BASE\\DIR", "C:\\BASE\\FILE.TXT"},
      {"../../../F", "C:/BASE/DIR", "C:\\F"},                      // a root stays a root
      {".\\..\\X\\..\\Y", "C:\\BASE\\DIR", "C:\\BASE\\X\\..\\Y"},  // only leading parts
      {".", "C:\\BASE\\DIR", "C:\\BASE\\DIR\\"},
      {"..", "C:\\BASE\\DIR", "C:\\BASE\\"},  // the parent, as "..\\" is
      {"\\ROOT\\F", "C:\\BASE\\DIR", "C:\\ROOT\\F"},
      {"\\ROOT", "\\BASE", "\\ROOT"},
      {"D:\\X\\Y", "C:\\BASE", "D:\\X\\Y"},  // already absolute
      {"D:/X", "C:\\BASE", "D:\\X"},
      {"AB:C", "C:\\BASE", "AB:C"},                   // a colon further on: left alone
      {"C:FILE", "A:\\ELSE", "C:\\SUB\\DEEP\\FILE"},  // C:'s current directory
      {"c:..\\F", "A:\\ELSE", "C:\\SUB\\F"},
      {"A:F", "C:\\BASE", "A:\\F"},
      {"", "C:\\BASE", "C:\\BASE\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string path = c.path;
    // The returned reference must be the argument itself, since the path is changed in place.
    EXPECT_EQ(&make_rel_abs(path, 255, c.base), &path);
    EXPECT_EQ(path, c.result);
  }
  std::string path = "FILE.TXT";
  // The full result, "C:\BASE\FILE.TXT", has 16 characters; size 10 keeps the first nine.
  EXPECT_EQ(make_rel_abs(path, 10, "C:\\BASE"), "C:\\BASE\\F");  // cut to the buffer
  // Three periods, or any other name that begins with one, are refused.
  for (const char* bad : {"...\\X", "...", ".X", "..\\.HIDDEN"}) {
    // In "..\.HIDDEN" the first component is accepted and the second refused, but the message
    // still quotes the whole path because `path` has not been overwritten yet.
    std::string p = bad;
    const std::string shown = fatal([&] { make_rel_abs(p, 255, "C:\\BASE"); });
    EXPECT_NE(shown.find("make_rel_abs: Illegal path specified (> 2 periods!)"), std::string::npos);
    EXPECT_NE(shown.find(std::string("Filename: ") + bad), std::string::npos) << bad;
  }
}

}  // namespace
