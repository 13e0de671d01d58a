/*
 * Tests that boot a simulated PC from a hand-built vm::Profile, then question it as a DOS program
 * would: through ports, through software interrupts with a bios::Regs, and by peeking at memory.
 * Each test calls vm::boot before its first access, so the answers come from the profile just set.
 * Registers carry over between calls in a test, so inputs are reloaded where they matter.
 */
#include "platform/ports.h"

#include <gtest/gtest.h>

#include "platform/bios.h"
#include "platform/machine.h"
#include "platform/test_support.h"

namespace {

TEST(Ports, CmosHoldsExtendedMemoryAndAccessesAreTraced) {
  testing_support::TempDir tmp;
  vm::Profile p;
  // The two bytes differ (1Ch and 00h), so swapped halves would fail the comparison below.
  p.cmos_extended_kb = 0x1C00;
  p.port_trace = (tmp / "ports.txt").string();
  p.drives = {testing_support::fixed_drive('C', tmp.path())};
  vm::boot(p);
  ports::outp(0x70, 0x17);
  const int low = ports::inp(0x71);
  ports::outp(0x70, 0x18);
  const int high = ports::inp(0x71);
  EXPECT_EQ(high << 8 | low, 0x1C00);
  EXPECT_EQ(ports::inp(0x2E0), 0xFF);  // nothing answers there
  ports::trace_to({});
  EXPECT_EQ(testing_support::slurp(tmp / "ports.txt"),
            "out 070 17\nin 071 00\nout 070 18\nin 071 1C\nin 2E0 FF\n");
}

TEST(Ports, GraphicsControllerByAdapter) {
  struct Case {
    const char* adapter;
    int read_back;
  };
  // Register 8 keeps 55h on the VGA alone; the other two read FFh, like a port nobody answers.
  for (const Case c : {Case{"vga", 0x55}, Case{"ega", 0xFF}, Case{"cga", 0xFF}}) {
    vm::Profile p;
    p.adapter = c.adapter;
    vm::boot(p);
    ports::outp(0x3CE, 8);
    ports::outp(0x3CF, 0x55);
    EXPECT_EQ(ports::inp(0x3CF), c.read_back) << c.adapter;
  }
}

TEST(Bios, AnswersFromTheProfile) {
  vm::Profile p;
  p.extended_kb = 7168;
  p.conventional_kb = 512;
  p.coprocessor = true;
  p.windows_al = 0x03;
  p.ems = true;
  p.ems_version = 0x40;
  p.ems_total_pages = 128;
  p.ems_free_pages = 64;
  p.com = {0x3F8, 0x2F8, 0x3E8};
  vm::boot(p);
  bios::Regs r;
  r.ax = 0x8800;
  bios::int86(0x15, r);
  EXPECT_EQ(r.ax, 7168);
  bios::int86(0x12, r);
  EXPECT_EQ(r.ax, 512);
  bios::int86(0x11, r);
  EXPECT_EQ(r.ax & 0x0002, 0x0002);
  // Bits 9 to 11 count the serial ports: three entries in p.com give 3.
  EXPECT_EQ((r.ax >> 9) & 7, 3);
  r.ax = 0x1600;
  bios::int86(0x2F, r);
  EXPECT_EQ(r.al(), 0x03);
  EXPECT_EQ(vm::peekw(0x40, 4), 0x3E8);
  EXPECT_EQ(vm::peekb(0xF000, 0xFFFE), 0xFC);
  // The expanded-memory manager is found by its device name.
  const std::uint16_t seg = vm::peekw(0, 0x67 * 4 + 2);
  // The segment comes from the upper word of vector 67h; the driver's eight-character name lies at
  // offset 0Ah there.
  std::string name;
  for (int i = 0; i < 8; ++i) name += static_cast<char>(vm::peekb(seg, 0x0A + i));
  EXPECT_EQ(name, "EMMXXXX0");
  r.ax = 0x4200;
  bios::int86(0x67, r);
  EXPECT_EQ(r.bx, 64);
  EXPECT_EQ(r.dx, 128);
  r.ax = 0x4600;
  bios::int86(0x67, r);
  EXPECT_EQ(r.al(), 0x40);
}

TEST(Bios, MemoryBlocksShowResidentPrograms) {
  vm::Profile p;
  p.resident = {{"MSCDEX", "MSCD", 0x10}, {"SMARTDRV", "SMRT", 0}};
  vm::boot(p);
  bios::Regs r;
  r.ax = 0x5200;
  bios::int86(0x21, r);
  // The word just below ES:BX holds the segment of the first memory block.
  std::uint16_t seg = vm::peekw(r.es, static_cast<std::uint16_t>(r.bx - 2));
  std::vector<std::string> sigs;
  while (vm::peekb(seg, 0) == 'M') {
    const std::uint16_t owner = vm::peekw(seg, 1);
    // Adding 10h paragraphs skips the 256-byte PSP. MSCDEX shows 'M' at offset 10h, SMARTDRV 'S'
    // at offset 0.
    sigs.push_back(std::string{static_cast<char>(vm::peekb(owner + 0x10, 0x10)),
                               static_cast<char>(vm::peekb(owner + 0x10, 0))});
    seg = static_cast<std::uint16_t>(seg + vm::peekw(seg, 3) + 1);
  }
  EXPECT_EQ(sigs, (std::vector<std::string>{std::string{'M', '\0'}, std::string{'\0', 'S'}}));
  EXPECT_EQ(vm::peekb(seg, 0), 'Z');
}

}  // namespace

namespace {

TEST(Bios, DiskCompressionDriverAnswers) {
  vm::Profile p;
  p.stacker = true;
  p.stacker_version = 4;
  p.stacker_drives = {'D'};
  vm::boot(p);
  bios::Regs r;
  r.ax = 0xCDCD;
  r.cx = 1;
  r.ds = 0x2000;
  r.bx = 0x0100;
  bios::int86(0x25, r);
  ASSERT_EQ(vm::peekw(0x2000, 0x100), 0xCDCD);
  ASSERT_EQ(vm::peekw(0x2000, 0x102), 1);
  const std::uint16_t off = vm::peekw(0x2000, 0x104), seg = vm::peekw(0x2000, 0x106);
  EXPECT_EQ(vm::peekw(seg, off), 0xA55A);
  EXPECT_EQ(vm::peekb(seg, off + 2), 4);
  // Drives count from 1 here, so 4 is the compressed D and 3 is C. The FFh planted first makes an
  // answer visible.
  for (const auto& [drive, changed] : {std::pair{4, true}, std::pair{3, false}}) {
    vm::pokeb(seg, off + 0x3E, 0xFF);
    r.ax = 0x440E;
    r.bx = static_cast<std::uint16_t>(drive);
    bios::int86(0x25, r);
    EXPECT_EQ(vm::peekb(seg, off + 0x3E) != 0xFF, changed) << drive;
  }
}

TEST(Bios, AbsoluteReadNeedsADisk) {
  testing_support::TempDir tmp;
  vm::Profile p;
  vm::DriveSpec a;
  a.letter = 'A';
  a.kind = vm::DriveKind::kRemovable;
  // The empty first slot makes the first read fail; swapping brings in the folder.
  a.media = {"", tmp.path().string()};
  p.drives = {a, testing_support::fixed_drive('C', tmp.path())};
  vm::boot(p);
  bios::Regs r;
  r.ax = 0x0000;  // AL = drive A
  r.cx = 1;
  bios::int86(0x25, r);
  EXPECT_TRUE(r.cflag);
  vm::swap_medium('A');
  r.ax = 0x0000;
  bios::int86(0x25, r);
  EXPECT_FALSE(r.cflag);
}

}  // namespace
