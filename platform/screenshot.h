// Pictures of the text screen: a PNG of the 80x25 cells at every key wait
// (--screenshot DIR), each cell drawn with an 8x16 VGA console font from
// Debian's console-setup-linux in the 16 DOS colours. Not the front ends
// that decide when (headless.cc, terminal_ncurses.cc).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace screenshot {

inline constexpr int kCellWidth = 8, kCellHeight = 16;

// The glyphs of the 256 code page 437 characters, one byte per pixel row,
// the leftmost pixel in the high bit.
using Glyph = std::array<std::uint8_t, kCellHeight>;
using Font = std::array<Glyph, 256>;

// The console fonts read, in order: the first that has a character's
// glyph gives it.
std::vector<std::string> font_files();

// Reads the console fonts. Gives "" or what is wrong, naming the file.
std::string load_font(Font& font);

// The screen as RGB pixels, 640x400, rows top to bottom.
std::vector<std::uint8_t> render(const Font& font);

// Writes RGB pixels as a PNG file. Gives "" or what failed.
std::string write_png(const std::string& file, const std::vector<std::uint8_t>& rgb, int width,
                      int height);

// Checks that pictures can be taken into `dir` (made when missing): the
// fonts read and the folder writable. Gives "" or what is wrong.
std::string check(const std::string& dir);

// The pictures of one run: DIR/screen-0001.png, screen-0002.png ...; the
// last one is named for how the run ended (screen-0003-finished.png).
class Writer {
 public:
  explicit Writer(const std::string& dir);  // "" takes none
  // Writes the next picture; a failure is reported once on standard error.
  // A `suffix` goes into the name: screen-0004-error.png.
  void take(const std::string& suffix = "");

 private:
  std::string dir_;
  Font font_{};
  bool ready_ = false, failed_ = false;
  int count_ = 0;
};

}  // namespace screenshot
