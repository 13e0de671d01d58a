/*
 * Emulates the text-mode video BIOS on guest memory. Mode, cursor position and cursor shape live
 * in the BIOS data area at segment 40h and the text in the buffer the mode byte selects, so the
 * helpers read both afresh on each call instead of caching them. Installation sets this state up
 * and hooks interrupt 10h; the handler then picks a service by AH, changes memory and offers the
 * result to the front end.
 */
#include "platform/video.h"

#include <algorithm>
#include <cstdlib>
#include <span>

#include "platform/bios.h"
#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/frontend.h"
#include "platform/machine.h"

namespace video {
namespace {

constexpr std::uint16_t kBda = 0x40;
constexpr std::uint16_t kMono = 0xB000, kColour = 0xB800;

bool ega_class() {
  const auto& a = vm::machine().profile.adapter;
  return a == "ega" || a == "vga";
}

bool mono_monitor() { return vm::machine().profile.monitor == "mono"; }

// A row takes 160 bytes, a character and an attribute byte per cell: row 3, column 4 gives 3 * 160
// + 4 * 2 = 488. Nothing is checked here, so callers have to keep row and column on the screen.
std::uint16_t offset(int row, int col) { return static_cast<std::uint16_t>(row * 160 + col * 2); }

void put(int row, int col, std::uint8_t ch, std::uint8_t attr) {
  vm::pokeb(display_segment(), offset(row, col), ch);
  vm::pokeb(display_segment(), offset(row, col) + 1, attr);
}

void put_char(int row, int col, std::uint8_t ch) {
  vm::pokeb(display_segment(), offset(row, col), ch);
}

std::uint16_t default_shape(int mode) { return mode == 7 ? 0x0B0C : 0x0607; }

// Cursor of page 0 (the only page this machine shows).
int cursor_row() { return vm::peekb(kBda, 0x51); }
int cursor_col() { return vm::peekb(kBda, 0x50); }
void set_cursor(int row, int col) {
  vm::pokeb(kBda, 0x51, static_cast<std::uint8_t>(row));
  vm::pokeb(kBda, 0x50, static_cast<std::uint8_t>(col));
}

void clear_buffer(std::uint16_t seg, std::uint16_t bytes) {
  for (std::uint16_t off = 0; off < bytes; off += 2) vm::pokew(seg, off, 0x0720);
}

void set_mode(std::uint8_t al) {
  // Bit 7 of AL asks for the old text to stay. It is masked off so that the stored mode number is
  // plain, and tested again before the clear.
  const std::uint8_t m = al & 0x7F;
  // Has to come before the clear below, which finds its buffer through this byte; stored later,
  // the old mode's buffer would be blanked.
  vm::pokeb(kBda, 0x49, m);
  vm::pokew(kBda, 0x4A, kCols);
  vm::pokew(kBda, 0x4C, 0x1000);
  vm::pokew(kBda, 0x4E, 0);
  vm::pokew(kBda, 0x60, default_shape(m));
  vm::pokeb(kBda, 0x62, 0);
  vm::pokew(kBda, 0x63, m == 7 ? 0x3B4 : 0x3D4);
  for (std::uint16_t p = 0; p < 8; ++p)
    vm::pokew(kBda, static_cast<std::uint16_t>(0x50 + 2 * p), 0);
  if ((al & 0x80) == 0) clear_buffer(display_segment(), m == 7 ? 0x1000 : 0x4000);
}

// Scrolls a rectangle up (lines > 0) or down (lines < 0); 0 or more lines
// than it has clears it. Fills with `attr`. Moves whole rows of the
// rectangle in video memory at once: the installer scrolls its windows for
// every file it copies.
void scroll(int lines, int top, int left, int bottom, int right, std::uint8_t attr) {
  // Callers may name edges past the screen, such as FFh for the right column, which becomes 79.
  // Top and left are not pulled in: a rectangle that starts off the screen is dropped.
  bottom = std::min(bottom, kRows - 1);
  right = std::min(right, kCols - 1);
  if (top > bottom || left > right) return;
  const int height = bottom - top + 1;
  // With n equal to the height, no row finds a source in the loop below, so each one is blanked.
  const int n = lines == 0 || std::abs(lines) >= height ? height : std::abs(lines);
  const bool up = lines >= 0;
  const std::span<std::uint8_t> screen =
      std::span(vm::machine().memory).subspan(vm::linear(display_segment(), 0), kRows * kCols * 2);
  const auto width = static_cast<std::size_t>(right - left + 1) * 2;
  // Starts at the edge the text moves towards, so that a row is read before it is overwritten.
  // Rows 2-4 down one: row 4 takes row 3, row 3 takes row 2, then row 2 is filled.
  for (int i = 0; i < height; ++i) {
    const int row = up ? top + i : bottom - i;
    const int from = up ? row + n : row - n;
    const auto to = screen.subspan(offset(row, left), width);
    if (i + n < height) {
      const auto source = screen.subspan(offset(from, left), width);
      std::copy(source.begin(), source.end(), to.begin());
    } else {
      for (std::size_t at = 0; at < width; at += 2) {
        to[at] = ' ';
        to[at + 1] = attr;
      }
    }
  }
}

// Writes `count` cells from the cursor on, the cursor staying where it is.
void write_at_cursor(std::uint8_t ch, const std::uint8_t* attr, int count) {
  int row = cursor_row(), col = cursor_col();
  // A null `attr` changes characters only. Text wraps at column 80 but stops after the bottom row
  // without scrolling.
  for (int i = 0; i < count && row < kRows; ++i) {
    if (col < kCols) attr ? put(row, col, ch, *attr) : put_char(row, col, ch);
    if (++col >= kCols) {
      col = 0;
      ++row;
    }
  }
}

void teletype(std::uint8_t ch) {
  int row = cursor_row(), col = cursor_col();
  switch (ch) {
    case 7:
      vm::frontend::beep();
      return;
    case 8:
      if (col > 0) --col;
      break;
    case 10:
      ++row;
      break;
    case 13:
      col = 0;
      break;
    default:
      // Function 02h stores any position, so the cursor may be off the screen; then nothing is
      // drawn, but the cursor still advances.
      if (row < kRows && col < kCols) put_char(row, col, ch);
      if (++col >= kCols) {
        col = 0;
        ++row;
      }
  }
  // The new bottom line takes the attribute of the last row at the cursor's column, read before
  // the scroll. Writing at row 24, column 79 moves to row 25, column 0, scrolls one line and
  // leaves the cursor at row 24, column 0.
  if (row >= kRows) {
    const std::uint8_t attr = cell(kRows - 1, std::min(col, kCols - 1)).attr;
    scroll(1, 0, 0, kRows - 1, kCols - 1, attr);
    row = kRows - 1;
  }
  set_cursor(row, col);
}

// Function 12h, BL = 10h: what an EGA or VGA reports about itself.
void ega_information(bios::Regs& r) {
  // Returning with the registers untouched is itself the answer: BL still holding 10h tells the
  // program there is no EGA or VGA.
  if (r.bl() != 0x10 || !ega_class()) return;
  r.set_bh(mono_monitor() ? 1 : 0);
  r.set_bl(3);  // 256 KB
  r.set_ch(0);
  r.set_cl(vm::peekb(kBda, 0x88) & 0x0F);
}

void int10(bios::Regs& r) {
  vm::start_console();
  switch (r.ah()) {
    case 0x00:
      set_mode(r.al());
      break;
    case 0x01:
      vm::pokew(kBda, 0x60, r.cx);
      break;
    case 0x02:
      set_cursor(r.dh(), r.dl());
      break;
    case 0x03:
      r.set_dh(static_cast<std::uint8_t>(cursor_row()));
      r.set_dl(static_cast<std::uint8_t>(cursor_col()));
      r.cx = vm::peekw(kBda, 0x60);
      break;
    case 0x06:
    case 0x07: {
      const int n = r.al();
      scroll(r.ah() == 0x06 ? n : -n, r.ch(), r.cl(), r.dh(), r.dl(), r.bh());
      break;
    }
    case 0x08: {
      // A cursor off the screen reads as a default cell, so AX becomes 0720h.
      const Cell c =
          cursor_row() < kRows && cursor_col() < kCols ? cell(cursor_row(), cursor_col()) : Cell{};
      r.ax = static_cast<std::uint16_t>(c.attr << 8 | c.ch);
      break;
    }
    case 0x09: {
      const std::uint8_t attr = r.bl();
      write_at_cursor(r.al(), &attr, r.cx);
      break;
    }
    case 0x0A:
      write_at_cursor(r.al(), nullptr, r.cx);
      break;
    case 0x0E:
      teletype(r.al());
      break;
    case 0x0F:
      r.ax = static_cast<std::uint16_t>(kCols << 8 | mode());
      r.set_bh(0);
      break;
    case 0x12:
      ega_information(r);
      break;
    default:
      break;
  }
  vm::frontend::show_if_due();
}

}  // namespace

void install() {
  vm::stop_console();
  const auto& p = vm::machine().profile;
  const bool mono_adapter = p.adapter == "mono";
  int start_mode = 3;
  if (mono_adapter || (ega_class() && mono_monitor())) {
    start_mode = 7;
  } else if (mono_monitor()) {
    start_mode = 2;  // a colour adapter on a monochrome (composite) monitor
  }
  // Both buffers are blanked here because set_mode clears only the one its mode shows.
  clear_buffer(kMono, 0x1000);
  clear_buffer(kColour, 0x4000);
  set_mode(static_cast<std::uint8_t>(start_mode));
  // EGA information byte: bit 1 monochrome monitor, bits 5-6 memory
  // (256 KB), bit 3 clear while the EGA is the active display. Switch
  // setting: 9 enhanced colour display, 0Bh monochrome.
  vm::pokeb(kBda, 0x84, kRows - 1);
  vm::pokew(kBda, 0x85, mono_adapter ? 14 : p.adapter == "cga" ? 8 : p.adapter == "ega" ? 14 : 16);
  vm::pokeb(kBda, 0x87,
            ega_class() ? static_cast<std::uint8_t>(0x60 | (mono_monitor() ? 0x02 : 0)) : 0);
  vm::pokeb(kBda, 0x88, ega_class() ? (mono_monitor() ? 0x0B : 0x09) : 0);
  bios::set_interrupt(0x10, int10);
}

std::uint16_t display_segment() { return mode() == 7 ? kMono : kColour; }

int mode() { return vm::peekb(kBda, 0x49); }

Cell cell(int row, int col) {
  return {vm::peekb(display_segment(), offset(row, col)),
          vm::peekb(display_segment(), offset(row, col) + 1)};
}

std::string row_text(int row) {
  std::string s;
  for (int col = 0; col < kCols; ++col) s += static_cast<char>(cell(row, col).ch);
  return s;
}

std::string screen_text() {
  std::string out;
  for (int row = 0; row < kRows; ++row) {
    // Trimming follows the conversion, and a blank row still gives its newline, so the line count
    // stays 25.
    std::string line = cp437::to_utf8(row_text(row));
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  }
  return out;
}

Cursor cursor() { return {cursor_row(), cursor_col(), vm::peekw(kBda, 0x60)}; }

void touched() { vm::frontend::show_if_due(); }

}  // namespace video
