#include <gtest/gtest.h>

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

}  // namespace
