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
  EXPECT_EQ(trim_dir(std::string(300, 'A'))->size(), 254u);
}

TEST(SStrncpy, CopiesAtMostSizeLessOne) {
  std::string s = "old";
  EXPECT_EQ(s_strncpy(s, "HELLO", 1), 0u);
  EXPECT_EQ(s, "");
  EXPECT_EQ(s_strncpy(s, "HELLO", 3), 2u);
  EXPECT_EQ(s, "HE");
  EXPECT_EQ(s_strncpy(s, "HELLO", 6), 5u);
  EXPECT_EQ(s, "HELLO");
  EXPECT_EQ(s_strncpy(s, "HELLO", 100), 5u);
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
    EXPECT_EQ(&make_rel_abs(path, 255, c.base), &path);
    EXPECT_EQ(path, c.result);
  }
  std::string path = "FILE.TXT";
  EXPECT_EQ(make_rel_abs(path, 10, "C:\\BASE"), "C:\\BASE\\F");  // cut to the buffer
  // Three periods, or any other name that begins with one, are refused.
  for (const char* bad : {"...\\X", "...", ".X", "..\\.HIDDEN"}) {
    std::string p = bad;
    const std::string shown = fatal([&] { make_rel_abs(p, 255, "C:\\BASE"); });
    EXPECT_NE(shown.find("make_rel_abs: Illegal path specified (> 2 periods!)"), std::string::npos);
    EXPECT_NE(shown.find(std::string("Filename: ") + bad), std::string::npos) << bad;
  }
}

TEST_F(UtilTest, SCopy) {
  const std::string data(70000, 'd');  // more than one buffer's worth
  c_.file("SRC.BIN", data);
  c_.file("DST.BIN", std::string(80000, 'x'));
  auto h = dos::open("C:\\SRC.BIN", dos::kOpenReadWrite);
  const std::uint32_t when = ((14u << 9 | 3 << 5 | 15) << 16) | (10 << 11 | 30 << 5 | 4);
  ASSERT_EQ(dos::set_ftime(h.value, when), 0);
  dos::close(h.value);
  EXPECT_EQ(s_copy("C:\\SRC.BIN", "C:\\DST.BIN"), 70000);  // replaced, not overwritten
  EXPECT_EQ(testing_support::slurp(c_ / "DST.BIN"), data);
  h = dos::open("C:\\DST.BIN", dos::kOpenRead);
  EXPECT_EQ(getfilet(h.value), when);
  dos::close(h.value);
  EXPECT_EQ(s_copy("SRC.BIN", "A:\\SRC.BIN"), 70000);
  EXPECT_EQ(testing_support::slurp(a_ / "SRC.BIN"), data);

  EXPECT_EQ(s_copy("C:\\NONE.BIN", "C:\\X.BIN"), -1);
  EXPECT_NE(screen().find("s_copy: input file \"C:\\NONE.BIN\" does not exist"), std::string::npos);
  EXPECT_FALSE(fs::exists(c_ / "X.BIN"));
  // A file copied onto itself would be emptied first.
  c_.dir("SUB");
  ASSERT_EQ(dos::chdir("\\SUB"), 0);
  EXPECT_EQ(s_copy("C:\\SRC.BIN", "..\\.\\src.bin"), -1);
  EXPECT_NE(screen().find("s_copy: Could not copy file \"C:\\SRC.BIN\" to file \"..\\.\\src.bin\""),
            std::string::npos);
  EXPECT_EQ(testing_support::slurp(c_ / "SRC.BIN"), data);
}

// The drive named when the destination fills up is the destination's.
TEST_F(UtilTest, SCopyToAFullDisk) {
  c_.file("SRC.BIN", std::string(3000, 's'));
  vm::machine().profile.disk_full.push_back({'A', 1000, 0});
  const auto screens = screens_during("{Esc}z", [] { s_copy("C:\\SRC.BIN", "a:\\OUT.BIN"); });
  EXPECT_EQ(ended_, 0);
  EXPECT_TRUE(shown(screens, "Drive A: only has 0 bytes free, and this"));
  EXPECT_TRUE(shown(screens, "installation program must write 3000 bytes to continue."));
}

TEST_F(UtilTest, SCopyHandlesLen) {
  c_.file("IN.BIN", "0123456789");
  const int in = smart_open("IN.BIN", rt::kORdOnly, rt::kSIRead);
  const int out = smart_open("OUT.BIN", rt::kOWrOnly | rt::kOCreat, rt::kSIRead | rt::kSIWrite);
  smart_seek(in, 2, 0, "IN");
  EXPECT_EQ(s_copy_handles_len(in, out, 3), 3);    // 234
  EXPECT_EQ(s_copy_handles_len(in, out, 100), 5);  // 56789: the input ends first
  smart_seek(in, 8, 0, "IN");
  EXPECT_EQ(s_copy_handles(in, out), 2);  // 89: from here to the end
  EXPECT_EQ(s_copy_handles(in, out), 0);
  smart_close(in, "IN");
  smart_close(out, "OUT");
  EXPECT_EQ(testing_support::slurp(c_ / "OUT.BIN"), "2345678989");
}

}  // namespace
