/*
 * Exercises open_data on a simulated DOS machine whose drives are temporary directories: how paths
 * are completed, what a first open records and what a failed open asks. Keystrokes are queued
 * before the call that consumes them, and the screens it showed are examined afterwards.
 */
#include "install/core/opendata.h"

#include <gtest/gtest.h>

#include "install/core/core_testing.h"
#include "install/core/var.h"
#include "install/program/main.h"
#include "install/script/requires.h"
#include "platform/dos.h"
#include "platform/machine.h"

namespace {

using core_testing::ScriptTest;
using testing_support::TempDir;

class OpenDataTest : public ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    // The flag is static and outlives a test; left set, it would make a null path reopen the
    // script of an earlier test.
    opened() = 0;
  }
  // The handle is closed before it is returned, so its value only tells whether the open
  // succeeded.
  int open(const char* path) {
    const int h = open_data(project_, path);
    dos::close(h);
    return h;
  }
  // A:\INSTALL.DAT opened from the first disk, then the second disk put in.
  void first_disk_taken_out() {
    disk1_.file("INSTALL.DAT");
    vm::Profile p;
    p.drives = {
        testing_support::removable_drive('A', {disk1_.path().string(), disk2_.path().string()}),
        testing_support::fixed_drive('C', tmp_.path())};
    boot(p);
    open("A:\\INSTALL.DAT");
    // Only the first disk got INSTALL.DAT, so a reopen now fails with the flag set and A as input
    // drive, the state that leads to the disk request.
    vm::swap_medium('A');
  }
  TempDir disk1_, disk2_;
};

TEST_F(OpenDataTest, PathsAreCompleted) {
  tmp_.file("INSTALL.DAT");
  tmp_.file("SUB/SETUP.DAT");
  tmp_.file("SUB/INSTALL.DAT");
  // Shares its base name with SETUP.DAT, so the extension kept or added decides which file is
  // opened.
  tmp_.file("SUB/SETUP.TXT");
  struct Case {
    const char* path;
    const char* name;
  };
  const Case cases[] = {
      {nullptr, "C:\\INSTALL.DAT"},          {"c:\\sub\\setup", "C:\\SUB\\SETUP.DAT"},
      {"C:\\SUB\\", "C:\\SUB\\INSTALL.DAT"}, {"C:\\SUB\\SETUP.TXT", "C:\\SUB\\SETUP.TXT"},
      {"INSTALL.DAT", "C:\\INSTALL.DAT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Makes every row a first open, independent of the path the row before it resolved.
    opened() = 0;
    EXPECT_GE(open(c.path), 0);
    EXPECT_EQ(script_name(), c.name);
  }
  // Without a path and with the same path the script is opened again.
  EXPECT_GE(open("C:\\SUB\\SETUP.TXT"), 0);
  EXPECT_GE(open(nullptr), 0);
  EXPECT_EQ(script_name(), "C:\\SUB\\SETUP.TXT");
  // A full path must not depend on the current directory, but a null path after the flag is
  // cleared must follow it to SUB.
  dos::chdir("\\SUB");
  EXPECT_GE(open("C:\\SUB\\SETUP.TXT"), 0);
  EXPECT_EQ(script_name(), "C:\\SUB\\SETUP.TXT");
  opened() = 0;
  EXPECT_GE(open(nullptr), 0);
  EXPECT_EQ(script_name(), "C:\\SUB\\INSTALL.DAT");
  opened() = 0;
  EXPECT_GE(open("SETUP"), 0);
  EXPECT_EQ(script_name(), "C:\\SUB\\SETUP.DAT");
}

TEST_F(OpenDataTest, FirstOpenSetsTheInputDriveAndScriptFile) {
  tmp_.file("INSTALL.DAT");
  // A null path sets no drive while it is built, so the script_drive check below depends on the
  // step after the open.
  open(nullptr);
  EXPECT_EQ(opened(), 1);
  EXPECT_EQ(project_.indrive->byte_value, 'C');
  EXPECT_EQ(script_drive(), 'C');
  const Variable& file = var(project_, "@SCRIPTFILE");
  EXPECT_EQ(file.string_value, "C:\\INSTALL.DAT");
  EXPECT_EQ(file.byte_value, 1);
}

TEST_F(OpenDataTest, MissingScriptAsksForTheInputDrive) {
  TempDir b, e;
  vm::Profile p = vm::machine().profile;
  // D stays absent so that the open fails, and drives on both sides of it show which entry the
  // menu preselects.
  p.drives.push_back(testing_support::fixed_drive('B', b.path()));
  p.drives.push_back(testing_support::fixed_drive('E', e.path()));
  boot(p);
  e.file("INSTALL.DAT");
  // Esc does nothing in the menu; C, the last drive not above D, is the
  // current entry, and Down goes to E.
  keys("{Esc}{Down}{Enter}");
  // The result is -1 because the call returns normally instead of ending the run.
  EXPECT_EQ(exit_code([&] { open("D:\\INSTALL.DAT"); }), -1);
  EXPECT_EQ(script_name(), "E:\\INSTALL.DAT");
  const std::string first = screens().front();
  for (const char* text : {"Drive B:", "Drive C:", "Drive E:",
                           "INSTALL.EXE could not find the software you are installing.",
                           "Please select the INPUT disk drive:",
                           "The INPUT disk drive is the disk drive (usually a floppy disk drive)",
                           "containing the first disk of the software you are now installing."}) {
    EXPECT_NE(first.find(text), std::string::npos) << text;
  }
  EXPECT_EQ(first.find("Drive D:"), std::string::npos);
}

TEST_F(OpenDataTest, FirstDiskIsAskedForAfterAFirstOpen) {
  first_disk_taken_out();
  first_disk_label() = "Disk 1";
  // The x answers while the second disk is still in, so the open fails and asks again. The swap
  // brings the first disk back before y, which makes two screens.
  keys("x{swap A}y");
  EXPECT_EQ(exit_code([&] { EXPECT_GE(open(nullptr), 0); }), -1);
  EXPECT_EQ(screens().size(), 2u);
  EXPECT_EQ(shown(),
            "Please remove the disk in drive A:\nand replace it with the disk labeled:\n\nDisk 1\n"
            "\nPress the [Esc] key to abort\nAny other key to continue...\n");
}

// Without the first disk the user ends the run with Esc at the request.
TEST_F(OpenDataTest, EscAtTheFirstDiskRequestEndsTheRun) {
  first_disk_taken_out();
  // Differs from the starting value 0, so the exit code shows that the run ended with this value.
  main_return_value() = 4;
  keys("{Esc}x");
  EXPECT_EQ(exit_code([&] { open(nullptr); }), 4);
  const auto all = screens();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_NE(all[0].find("Please remove the disk in drive A:"), std::string::npos) << all[0];
  EXPECT_NE(all[1].find("Execution terminated."), std::string::npos) << all[1];
}

}  // namespace
