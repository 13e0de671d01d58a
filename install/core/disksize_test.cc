#include "install/core/disksize.h"

#include <gtest/gtest.h>

#include "install/transfer/engine_testing.h"
#include "platform/bios.h"
#include "platform/dos.h"
#include "platform/machine.h"
#include "platform/test_support.h"

namespace {

// The disk queries ask DOS with registers (int 21h, function 36h), so that
// a DOS that answers nonsense can be stood in for.
TEST(DiskFreeRegisters, AnswerAsTheTypedCall) {
  testing_support::TempDir tmp;
  vm::Profile p;
  auto c = testing_support::fixed_drive('C', tmp.path());
  c.total_bytes = 40u << 20;
  c.free_bytes = 3u << 20;
  p.drives = {c};
  vm::boot(p);
  bios::Regs r;
  r.set_ah(0x36);
  r.set_dl(3);
  bios::int86(0x21, r);
  const auto f = dos::disk_free(3).value;
  EXPECT_EQ(r.ax, f.sectors_per_cluster);
  EXPECT_EQ(r.bx, f.free_clusters);
  EXPECT_EQ(r.cx, f.bytes_per_sector);
  EXPECT_EQ(r.dx, f.total_clusters);
  EXPECT_EQ(std::uint32_t{r.ax} * r.bx * r.cx, 3u << 20);
  r = {};
  r.set_ah(0x36);
  r.set_dl(17);  // Q: is not mapped
  bios::int86(0x21, r);
  EXPECT_EQ(r.ax, 0xFFFF);
}

using DiskQueries = engine_testing::EngineTest;

TEST_F(DiskQueries, SizeAndFreeFromTheGeometry) {
  EXPECT_EQ(disk_size('C'), 1457664);  // 2847 clusters of 512 bytes
  EXPECT_EQ(disk_free(2), 1457664 / 2 / 512 * 512);
  EXPECT_EQ(disk_free('c'), disk_free(2));
  EXPECT_EQ(disk_geometry().total_clusters, 2847u);
  EXPECT_TRUE(console::window(console::yes_w).lines.empty());
  vm::machine().profile.disk_full.push_back({'C', 0, 0});
  EXPECT_EQ(disk_free('C'), 0);
}

// A drive that does not exist: one error window, then −1; the heading of
// the query stays in the yes/no window for the caller's next question.
TEST_F(DiskQueries, NoSuchDrive) {
  std::int32_t size = 0, free = 0;
  const auto screens = screens_during("{Esc}{Esc}", [&] {
    size = disk_size('Q');
    free = disk_free('Q');
  });
  EXPECT_EQ(size, -1);
  EXPECT_EQ(free, -1);
  ASSERT_EQ(screens.size(), 2u);
  EXPECT_NE(screens[0].find("Unable to access disk drive Q:"), std::string::npos);
  EXPECT_EQ(console::window(console::yes_w).lines,
            (std::vector<std::string>{"Reading free space from drive Q:", "", ""}));
  skip_info_error_message() = 1;
  EXPECT_EQ(disk_size(16), -1);  // no key is waited for
  EXPECT_EQ(console::window(console::yes_w).lines,
            (std::vector<std::string>{"Reading total space from drive Q:", ""}));
  skip_info_error_message() = 0;
  // A removable drive without a disk cannot be measured either.
  ASSERT_TRUE(vm::set_medium('A', 1));
  EXPECT_EQ(screens_during("{Esc}", [&] { free = disk_free('A'); }).size(), 1u);
  EXPECT_EQ(free, -1);
}

// A DOS that answers nonsense: the internal-error question. Y assumes an
// adequate disk but the query still fails; N ends the run.
TEST_F(DiskQueries, ImplausibleGeometry) {
  struct Case {
    std::uint16_t ax, bx, cx, dx;
  };
  const Case cases[] = {
      {0, 1, 512, 10},    // no sectors per cluster
      {513, 1, 512, 10},  // too many
      {1, 11, 512, 10},   // more free clusters than clusters
      {1, 1, 10241, 10},  // sectors too large
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ax);
    bios::set_interrupt(0x21, [c](bios::Regs& r) {
      r.ax = c.ax;
      r.bx = c.bx;
      r.cx = c.cx;
      r.dx = c.dx;
    });
    int result = 0;
    auto screens = screens_during("y", [&] { result = read_disk_info('C'); });
    EXPECT_EQ(result, -1);
    ASSERT_EQ(screens.size(), 1u);
    char regs[64];
    std::snprintf(regs, sizeof regs, "AX: %4.4X, BX: %4.4X, CX: %4.4X, DX: %4.4X", c.ax, c.bx, c.cx,
                  c.dx);
    for (const char* line :
         {"INTERNAL MS-DOS ERROR DETECTED", static_cast<const char*>(regs),
          "Unable to determine the size of drive C:", "adequate free disk space on drive C: and",
          "size could not be determined (Y/N)?"}) {
      EXPECT_NE(screens[0].find(line), std::string::npos) << line;
    }
    EXPECT_EQ(disk_geometry().free_clusters, 0x7FFFFFFFu);
    EXPECT_EQ(disk_geometry().bytes_per_sector, 512);
    screens_during("nz", [&] { read_disk_info('C'); });
    EXPECT_EQ(ended_, 3);  // the user would not go on
    skip_info_error_message() = 1;
    EXPECT_EQ(read_disk_info('C'), -1);
    skip_info_error_message() = 0;
  }
  // The limits themselves are plausible.
  bios::set_interrupt(0x21, [](bios::Regs& r) {
    r.ax = 512;
    r.bx = 10;
    r.cx = 10240;
    r.dx = 10;
  });
  EXPECT_EQ(read_disk_info('C'), 0);
  EXPECT_EQ(disk_free('C'), 512 * 10 * 10240);
  // Asked while measuring, the question comes under the query's heading.
  bios::set_interrupt(0x21, [](bios::Regs& r) { r.ax = 0; });
  std::int32_t free = 0;
  const auto screens = screens_during("y", [&] { free = disk_free('C'); });
  EXPECT_EQ(free, -1);
  ASSERT_EQ(screens.size(), 1u);
  const std::size_t heading = screens[0].find("Reading free space from drive C:");
  EXPECT_NE(heading, std::string::npos);
  EXPECT_LT(heading, screens[0].find("INTERNAL MS-DOS ERROR DETECTED"));
}

}  // namespace
