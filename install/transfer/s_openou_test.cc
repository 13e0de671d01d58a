#include "install/transfer/s_openou.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "install/transfer/engine_testing.h"
#include "platform/dos.h"

namespace {

namespace fs = std::filesystem;
using Mkpath = engine_testing::EngineTest;

TEST_F(Mkpath, MakesEachMissingLevel) {
  c_.dir("A");
  dos::set_drive(0);  // A: is current; mkpath selects C:
  mkpath(project_, 'c', "\\A\\B\\C\\");
  EXPECT_TRUE(fs::is_directory(c_ / "A" / "B" / "C"));
  EXPECT_EQ(dos::get_drive(), 2);
  EXPECT_EQ(dos::getcwd(0).value, "A\\B\\C");  // left at the deepest level
  const std::string s = screen();
  EXPECT_EQ(s.find("Making: A"), std::string::npos);          // it was there
  EXPECT_NE(s.find("        Making: B"), std::string::npos);  // colons in column 15
  EXPECT_NE(s.find("        Making: C"), std::string::npos);
  project_.flags |= kTerseFlag;
  mkpath(project_, 2, "\\A\\D");
  EXPECT_TRUE(fs::is_directory(c_ / "A" / "D"));
  EXPECT_EQ(screen().find("Making: D"), std::string::npos);
  mkpath(project_, 2, "\\");
  EXPECT_EQ(dos::getcwd(0).value, "");
}

TEST_F(Mkpath, FailuresEndTheRun) {
  // A drive that cannot be selected: the error window, then the end.
  const auto screens = screens_during("{Esc}", [&] { mkpath(project_, 'Q', "\\X"); });
  EXPECT_EQ(ended_, 1);  // a fatal error
  ASSERT_EQ(screens.size(), 1u);
  EXPECT_NE(screens[0].find("Unable to change to drive: Q:"), std::string::npos);
  // A write-protected disk, and a path deeper than the levels the work
  // list holds.
  std::string shown = fatal([&] { mkpath(project_, 'B', "\\NEW"); });
  EXPECT_NE(shown.find("Unable to make new directory"), std::string::npos);
  EXPECT_NE(shown.find("Directory: NEW"), std::string::npos);
  EXPECT_FALSE(fs::exists(b_ / "NEW"));
  std::string deep;
  for (int i = 0; i < 16; ++i) deep += "\\L";
  shown = fatal([&] { mkpath(project_, 'C', deep); });
  EXPECT_NE(shown.find("Unable to make new directory"), std::string::npos);
  EXPECT_FALSE(fs::exists(c_ / "L"));
}

}  // namespace
