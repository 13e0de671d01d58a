// The display adapter of the virtual machine: 80x25 text video memory at
// B800h (B000h in monochrome mode 7), the video BIOS (int 10h) on it, and
// the BIOS data area bytes and answers that depend on the adapter and
// monitor of the machine profile. Not the front end that shows it
// (console.h).
#pragma once

#include <cstdint>
#include <string>

namespace video {

inline constexpr int kRows = 25, kCols = 80;

// Registers the int 10h answers and puts the adapter in its start-up state:
// the text mode the adapter and monitor give, a blank screen, the cursor at
// the top left. Called by vm::boot.
void install();

// Segment of the text the current video mode shows.
std::uint16_t display_segment();
int mode();

struct Cell {
  std::uint8_t ch = ' ', attr = 0x07;
};
Cell cell(int row, int col);
// One row of the shown screen as code page 437 bytes (80 of them).
std::string row_text(int row);
// The shown screen as UTF-8 text: 25 lines without trailing blanks.
std::string screen_text();

struct Cursor {
  int row = 0, col = 0;
  std::uint16_t shape = 0;  // start line high, end line low
  bool hidden() const { return (shape & 0x2000) != 0 || col >= kCols || row >= kRows; }
  // A block cursor (from the top line), else an underline.
  bool block() const { return (shape >> 8 & 0x1F) <= 1; }
};
Cursor cursor();

// A program wrote video memory directly: the front end may show it.
void touched();

}  // namespace video
