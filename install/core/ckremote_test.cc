/*
 * Boots simulated machines under several DOS versions and checks what the drive queries report for
 * a removable, a fixed and a remote drive. The removable drive's medium and readiness are then
 * changed to test the sector read, and invalid drive values must end in a fatal error.
 */
#include "install/core/ckremote.h"

#include <gtest/gtest.h>

#include "install/transfer/engine_testing.h"
#include "platform/machine.h"
#include "platform/test_support.h"

namespace {

using testing_support::TempDir;

class DriveKinds : public ::testing::Test {
 protected:
  void boot(int major, int minor) {
    vm::Profile p;
    p.dos_major = major;
    p.dos_minor = minor;
    vm::DriveSpec a;
    a.letter = 'A';
    a.kind = vm::DriveKind::kRemovable;
    // There are two media slots, a directory and an empty one, and set_medium switches between
    // them by index.
    a.media = {floppy_.path().string(), ""};
    vm::DriveSpec n = testing_support::fixed_drive('N', net_.path());
    n.kind = vm::DriveKind::kRemote;
    p.drives = {a, testing_support::fixed_drive('C', hard_.path()), n};
    vm::boot(p);
  }
  TempDir floppy_, hard_, net_;
};

TEST_F(DriveKinds, RemoteAndRemovableByDosVersion) {
  struct Case {
    int major, minor;
    char drive;
    int remote, removable;
  };
  // For Q the remote query fails with -1, which does not stop ckremovable; its own query then
  // fails as well.
  const Case cases[] = {
      {6, 22, 'A', 0, 1},   {6, 22, 'C', 0, 0},
      {6, 22, 'N', 1, -1},   // a network drive
      {6, 22, 'Q', -1, -1},  // no such drive
      {3, 0, 'N', 0, -1},    // before 3.10 every drive is local (DOS refuses the IOCTL)
      {3, 0, 'C', 0, 0},    {3, 10, 'N', 1, -1},
      {2, 11, 'A', 0, -1},  // before 3.00 removability is unknown
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor) + " " + c.drive);
    boot(c.major, c.minor);
    // The queries count from 1, so N becomes 14.
    EXPECT_EQ(ckremote(c.drive - 'A' + 1), c.remote);
    EXPECT_EQ(ckremovable(c.drive - 'A' + 1), c.removable);
  }
}

TEST_F(DriveKinds, DiskInRemovableDrive) {
  boot(6, 22);
  EXPECT_EQ(ckdrive_open('A'), 0);
  EXPECT_EQ(ckdrive_open('a'), 0);
  EXPECT_EQ(ckdrive_open(0), 0);
  EXPECT_EQ(ckdrive_open('C'), -1);  // not removable
  EXPECT_EQ(ckdrive_open('N'), -1);
  ASSERT_TRUE(vm::set_medium('A', 1));  // the empty slot
  EXPECT_NE(ckdrive_open('A'), 0);
  ASSERT_TRUE(vm::set_medium('A', 0));
  // The entry makes one read fail: the first call reports an error and the next succeeds.
  vm::machine().profile.not_ready.push_back({'A', 1});
  EXPECT_NE(ckdrive_open('A'), 0);
  EXPECT_EQ(ckdrive_open('A'), 0);
}

// Anything that is no drive at all is a fault of the caller.
using DriveOpenFault = engine_testing::EngineTest;
TEST_F(DriveOpenFault, InvalidDrive) {
  // These lie just outside the accepted ranges: 26 follows the last index, '[' follows 'Z', and -1
  // precedes index 0.
  for (int bad : {26, int{'['}, -1}) {
    EXPECT_NE(fatal([bad] { ckdrive_open(bad); }).find("\"Invalid drive in ckdrive_open()\""),
              std::string::npos)
        << bad;
  }
}

}  // namespace
