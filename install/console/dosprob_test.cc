/*
 * Checks the error texts from two sides: one test calls the critical-error handler directly with
 * chosen codes, the other boots a virtual machine whose drives make DOS calls fail. In both, the
 * handler fills the shared record and dosprob reads and clears it, so each description is fetched
 * before the next failure is caused.
 */
#include "install/console/dosprob.h"

#include <gtest/gtest.h>

#include "install/console/int24.h"
#include "platform/dos.h"
#include "platform/runtime.h"
#include "platform/test_support.h"

namespace {

using console::dosprob;
using console::handler;

TEST(Dosprob, TextAndClassForEachCode) {
  struct Case {
    int code;
    const char* text;
    std::uint16_t flags;
  };
  const Case cases[] = {
      {0, "Attempt to write on protected diskette", 0x25},
      {1, "Unknown unit", 0x10},
      {2, "Drive not ready", 0x25},
      {3, "Unknown command", 0x10},
      {4, "Disk data error", 0x24},
      {5, "Bad request structure length", 0x10},
      {6, "Seek error", 0x25},
      {7, "Unknown media type", 0x25},
      {8, "Sector not found", 0x25},
      {9, "Printer out of paper", 0x29},
      {10, "Write fault", 0x25},
      {11, "Read fault", 0x25},
      {12, "General failure", 0x25},
      {13, "Sharing violation", 0x25},
      {14, "Lock violation", 0x25},
      {15, "Invalid disk change", 0x25},
      {0x47, "General failure", 0x25},
  };
  for (const Case& c : cases) {
    // The low byte of the first argument picks the text, and the 1 in the low byte of the second
    // comes out as drive B.
    const vm::HardAction action = handler(0x0700 | c.code, 0x0101, 0, 0);
    EXPECT_EQ(action.kind, vm::HardAction::kReturn);
    EXPECT_EQ(action.value, 2);
    EXPECT_EQ(console::critical_record()._oserr, 83);
    // No table entry has this value, so flags left unwritten would show.
    std::uint16_t flags = 0xFFFF;
    EXPECT_EQ(dosprob(&flags), std::string("Disk Error on Drive B: ") + c.text);
    EXPECT_EQ(flags, c.flags) << c.code;
    EXPECT_EQ(dosprob(&flags), std::nullopt);  // described once
    EXPECT_EQ(flags, 0);
  }
  handler(9, 0x8000, 0, 0);
  std::uint16_t flags = 0;
  EXPECT_EQ(dosprob(&flags), "Device Error: Printer out of paper");
  EXPECT_EQ(flags, 0x29);
  EXPECT_EQ(dosprob(), std::nullopt);
}

TEST(Dosprob, FailuresOfDosCalls) {
  testing_support::TempDir tmp;
  vm::Profile p;
  vm::DriveSpec a, b;
  a.letter = 'A';
  a.kind = vm::DriveKind::kRemovable;
  a.media = {""};  // the door is open
  b.letter = 'B';
  b.kind = vm::DriveKind::kRemovable;
  b.media = {tmp.dir("b").string()};
  b.read_only = true;
  p.drives = {a, b, testing_support::fixed_drive('C', tmp.dir("c"))};
  vm::boot(p);
  // The handler must be in place before the first failing call, since it fills the record that
  // dosprob reads.
  rt::harderr(handler);
  std::uint16_t flags = 0;
  EXPECT_FALSE(dos::open("A:\\INSTALL.DAT", dos::kOpenRead).ok());
  EXPECT_EQ(dosprob(&flags), "Disk Error on Drive A: Drive not ready");
  EXPECT_EQ(flags, 0x25);
  EXPECT_FALSE(dos::create("B:\\NEW.TXT").ok());
  EXPECT_EQ(dosprob(&flags), "Disk Error on Drive B: Attempt to write on protected diskette");
  // A missing file on a working drive is an ordinary DOS error: the open fails, but no critical
  // error is recorded.
  EXPECT_FALSE(dos::open("C:\\NONE.TXT", dos::kOpenRead).ok());
  EXPECT_EQ(dosprob(&flags), std::nullopt);
  EXPECT_EQ(flags, 0);
}

}  // namespace
