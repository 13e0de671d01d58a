/*
 * Checks, on a machine given a floppy, a fixed and a remote drive, what observe_drives records for
 * each kind and for a drive letter that is missing.
 */
#include "install/core/drive_table.h"

#include <gtest/gtest.h>

#include "install/core/core_testing.h"
#include "platform/dos.h"
#include "platform/machine.h"

namespace {

using core_testing::ScriptTest;

class DriveTableTest : public ScriptTest {};

TEST_F(DriveTableTest, ObservesWhichDrivesExistAndWhatKindTheyAre) {
  vm::Profile p = vm::machine().profile;
  vm::DriveSpec a;
  a.letter = 'A';
  a.kind = vm::DriveKind::kRemovable;
  a.media = {""};
  vm::DriveSpec n = testing_support::fixed_drive('N', tmp_.path());
  n.kind = vm::DriveKind::kRemote;
  p.drives.push_back(a);
  p.drives.push_back(n);
  boot(p);
  // Observing the drives must leave the current drive as it was, here 2 (C).
  dos::set_drive(2);
  observe_drives();
  EXPECT_EQ(dos::get_drive(), 2);
  EXPECT_EQ(i_drive_table(0).drive_flags, kDriveExists);
  EXPECT_EQ(i_drive_table(0).removable, 1);
  EXPECT_EQ(i_drive_table(2).drive_flags, kDriveExists);
  EXPECT_EQ(i_drive_table(2).removable, 0);
  EXPECT_GT(i_drive_table(2).size, 0);
  EXPECT_GT(i_drive_table(2).free, 0);
  EXPECT_EQ(i_drive_table(0).size, 0);  // a floppy is measured when it is used
  // 13 is N, the remote drive: it exists, but whether it is removable stays unknown.
  EXPECT_EQ(i_drive_table(13).drive_flags, kDriveExists | kDriveRemote);
  EXPECT_EQ(i_drive_table(13).removable, -1);
  const DriveEntry& b = i_drive_table(1);
  EXPECT_EQ(b.drive_flags, 0);
  EXPECT_EQ(b.size, -1);
  EXPECT_EQ(b.free, -1);
  EXPECT_EQ(b.removable, -1);
  // 26 is one past Z, so the lookup ends the run.
  EXPECT_EQ(exit_code([] { i_drive_table(26); }), 1);
  EXPECT_EQ(shown(), "Reference to drive_table() out of range\n");
}

}  // namespace
