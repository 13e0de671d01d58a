/*
 * Checks the video BIOS as a guest program sees it: calls go in through interrupt 10h, and results
 * are read from the returned registers, the screen readers and the BIOS data area. Each test boots
 * a machine first, which gives it a blank screen and the cursor at the top left.
 */
#include "platform/video.h"

#include <gtest/gtest.h>

#include "platform/bios.h"
#include "platform/console_testing.h"
#include "platform/machine.h"

namespace {

bios::Regs int10(std::uint16_t ax, std::uint16_t bx = 0, std::uint16_t cx = 0,
                 std::uint16_t dx = 0) {
  return bios::call(0x10, ax, bx, cx, dx);
}

using testing_support::adapter;

TEST(Video, StartUpStateFollowsTheAdapter) {
  struct Case {
    const char* card;
    const char* monitor;
    int mode;
    std::uint16_t segment;
    std::uint8_t ega_info;
  };
  const Case cases[] = {
      {"mono", "mono", 7, 0xB000, 0x00}, {"cga", "color", 3, 0xB800, 0x00},
      {"cga", "mono", 2, 0xB800, 0x00},  {"ega", "color", 3, 0xB800, 0x60},
      {"ega", "mono", 7, 0xB000, 0x62},  {"vga", "color", 3, 0xB800, 0x60},
  };
  for (const Case& c : cases) {
    testing_support::boot_headless(adapter(c.card, c.monitor));
    EXPECT_EQ(int10(0x0F00).al(), c.mode) << c.card << " " << c.monitor;
    EXPECT_EQ(video::display_segment(), c.segment) << c.card;
    EXPECT_EQ(vm::peekb(0x40, 0x87), c.ega_info) << c.card;
    EXPECT_EQ(video::row_text(0), std::string(80, ' '));
  }
}

TEST(Video, EgaInformationOnlyFromEgaAndVga) {
  struct Case {
    const char* card;
    const char* monitor;
    std::uint8_t bh, bl, cl;
  };
  // FFh in BH and 10h in BL are the values passed in; seeing them come back shows that the call
  // left the registers alone.
  const Case cases[] = {
      {"mono", "mono", 0xFF, 0x10, 0x00},
      {"cga", "color", 0xFF, 0x10, 0x00},
      {"ega", "color", 0, 3, 9},
      {"vga", "mono", 1, 3, 0x0B},
  };
  for (const Case& c : cases) {
    testing_support::boot_headless(adapter(c.card, c.monitor));
    const bios::Regs r = int10(0x1200, 0xFF10);
    EXPECT_EQ(r.bh(), c.bh) << c.card;
    EXPECT_EQ(r.bl(), c.bl) << c.card;
    EXPECT_EQ(r.cl(), c.cl) << c.card;
  }
}

TEST(Video, CharactersCursorAndScrolling) {
  testing_support::boot_headless();
  int10(0x0200, 0, 0, 0x0304);  // cursor to row 3, column 4
  int10(0x0941, 0x001E, 3);     // "AAA" yellow on blue
  EXPECT_EQ(video::row_text(3).substr(4, 4), "AAA ");
  EXPECT_EQ(video::cell(3, 6).attr, 0x1E);
  const bios::Regs at = int10(0x0800);
  EXPECT_EQ(at.ax, 0x1E41);
  EXPECT_EQ(int10(0x0300).dx, 0x0304);  // 09h leaves the cursor
  int10(0x0100, 0, 0x2000);
  EXPECT_TRUE(video::cursor().hidden());
  // CX holds the top row and left column, DX the bottom row and right column, BH the fill: row 3
  // moves to row 2, then row 3 is blanked with attribute 4Fh.
  int10(0x0601, 0x4F00, 0x0204, 0x0306);  // scroll rows 2-3, columns 4-6 up one
  EXPECT_EQ(video::row_text(2).substr(4, 3), "AAA");
  EXPECT_EQ(video::row_text(3).substr(4, 3), "   ");
  EXPECT_EQ(video::cell(3, 4).attr, 0x4F);
  int10(0x0600, 0x0700, 0x0000, 0x184F);  // AL = 0 clears
  EXPECT_EQ(video::row_text(2), std::string(80, ' '));
}

TEST(Video, ScrollingDownAndAtTheScreenEdge) {
  testing_support::boot_headless();
  const char* rows[] = {"AB", "CD", "EF"};  // rows 2-4, columns 78-79
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 2; ++c) {
      vm::pokeb(video::display_segment(), static_cast<std::uint16_t>((r + 2) * 160 + (78 + c) * 2),
                static_cast<std::uint8_t>(rows[r][c]));
    }
  }
  // The right edge FFh is cut to column 79. CD overwrites EF in row 4, AB moves to row 3 and row 2
  // is filled.
  int10(0x0701, 0x4F00, 0x024E, 0x04FF);  // rows 2-4 from column 78 on, down one
  EXPECT_EQ(video::row_text(2).substr(78), "  ");
  EXPECT_EQ(video::cell(2, 79).attr, 0x4F);
  EXPECT_EQ(video::row_text(3).substr(78), "AB");
  EXPECT_EQ(video::row_text(4).substr(78), "CD");
  EXPECT_EQ(video::row_text(4).substr(0, 78), std::string(78, ' '));
  // The height is 3 and the shift 2, so only row 2 has a source: row 4, which holds CD by now.
  // Rows 3 and 4 are filled.
  int10(0x0602, 0x0700, 0x024E, 0x044F);  // up two of the three lines
  EXPECT_EQ(video::row_text(2).substr(78), "CD");
  EXPECT_EQ(video::row_text(3).substr(78), "  ");
  EXPECT_EQ(video::row_text(4).substr(78), "  ");
}

TEST(Video, TeletypeWrapsAndScrollsTheWholeScreen) {
  testing_support::boot_headless();
  int10(0x0200, 0, 0, 0x184E);  // row 24, column 78
  // x and y fill columns 78 and 79, and the wrap after y scrolls; z lands at row 24, column 0, and
  // the line feed scrolls again. So xy ends two rows up, at 22, and z one up, at 23.
  for (char c : std::string("xyz\r\n")) int10(static_cast<std::uint16_t>(0x0E00 | c));
  EXPECT_EQ(video::row_text(22).substr(78), "xy");
  EXPECT_EQ(video::row_text(23).substr(0, 1), "z");
  EXPECT_EQ(int10(0x0300).dx, 0x1800);
}

TEST(Video, ModeSevenShowsTheMonochromeBuffer) {
  testing_support::boot_headless();
  int10(0x0007);
  EXPECT_EQ(video::display_segment(), 0xB000);
  EXPECT_EQ(int10(0x0300).cx, 0x0B0C);
  vm::pokeb(0xB000, 0, 0xC9);
  vm::pokeb(0xB000, 2, 0xCD);
  // Two box characters of three UTF-8 bytes each plus the newline make 7, so the match also shows
  // that the trailing blanks are gone.
  EXPECT_EQ(video::screen_text().substr(0, 7), "\u2554\u2550\n");
}

}  // namespace
