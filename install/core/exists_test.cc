/*
 * Runs the existence, size and file-time helpers against a simulated machine whose drive C: is a
 * temporary host directory. The fixture creates the files first, boots the machine with that
 * drive, and then sets the DOS attributes, because their path names a drive that the boot sets up.
 */
#include "install/core/exists.h"

#include <gtest/gtest.h>

#include "install/transfer/time.h"
#include "platform/dos.h"
#include "platform/machine.h"
#include "platform/test_support.h"

namespace {

class ExistsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_.file("FILE.TXT", "12345");
    tmp_.file("HIDDEN.SYS", "123");
    tmp_.file("DIR/INNER.DAT", "1");
    vm::Profile p;
    p.drives = {testing_support::fixed_drive('C', tmp_.path())};
    vm::boot(p);
    ASSERT_EQ(dos::set_attr("C:\\HIDDEN.SYS", dos::kHidden | dos::kSystem), 0);
  }
  testing_support::TempDir tmp_;
};

TEST_F(ExistsTest, Paths) {
  struct Case {
    const char* path;
    int exists, dir;
    std::int32_t size;
  };
  const Case cases[] = {
      {"C:\\FILE.TXT", 1, 0, 5},
      {"file.txt", 1, 0, 5},
      {"C:\\HIDDEN.SYS", 1, 0, 3},
      {"C:\\DIR", 1, 1, -1},
      {"C:\\DIR\\", 1, 1, -1},
      {"\\DIR\\INNER.DAT", 1, 0, 1},
      {"C:\\*.TXT", 1, 0, 5},
      {"C:\\NONE.TXT", 0, 0, -1},
      {"C:\\NONE\\X.TXT", 0, 0, -1},
      {"D:\\FILE.TXT", 0, 0, -1},
      {"C:\\", 0, 1, -1},  // a root has no entry of its own, but is a directory
      {"C:", 0, 1, -1},
      {".", 0, 1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(exists(c.path), c.exists);
    EXPECT_EQ(dir_exists(c.path) != 0, c.dir != 0);
    EXPECT_EQ(findsize(c.path), c.size);
  }
}

TEST_F(ExistsTest, DirectoryTestLeavesCurrentDirectory) {
  // Moves off the root first, so that a directory test which changed directory and did not return
  // would show in the getcwd check below.
  ASSERT_EQ(dos::chdir("\\DIR"), 0);
  EXPECT_NE(dir_exists(".."), 0);
  EXPECT_NE(dir_exists("C:\\"), 0);
  EXPECT_EQ(dos::getcwd(0).value, "DIR");
}

TEST_F(ExistsTest, FileDateAndTime) {
  auto h = dos::open("C:\\FILE.TXT", dos::kOpenReadWrite);
  ASSERT_TRUE(h.ok());
  // Packed DOS stamp, date in the high word and time in the low: 15 March 1994, 10:30:08. Seconds
  // are stored in units of two, so 4 means 8.
  const std::uint32_t when = (((1994 - 1980) << 9 | 3 << 5 | 15) << 16) | (10 << 11 | 30 << 5 | 4);
  EXPECT_EQ(chgfilet(h.value, when), 0);
  dos::close(h.value);
  h = dos::open("C:\\FILE.TXT", dos::kOpenRead);
  EXPECT_EQ(getfilet(h.value), when);
  dos::close(h.value);
  EXPECT_EQ(getfilet(h.value), 0u);  // closed
  EXPECT_EQ(chgfilet(h.value, when), -1);
}

}  // namespace
