/*
 * Turns the text screen into PNG pictures. load_font unpacks and parses the console fonts and
 * picks one glyph for each of the 256 characters; render reads the cells and the cursor from video
 * memory as they are at that moment and paints them with these glyphs; write_png stores the
 * pixels. Failures travel as text, with an empty string for success. Writer ties the steps
 * together for a run: it loads the font once, numbers the pictures and stops after the first
 * failure.
 */
#include "platform/screenshot.h"

#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <map>

#include "platform/cp437.h"
#include "platform/video.h"

namespace screenshot {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFontFolder = "/usr/share/consolefonts/";
// FullGreek-VGA16 has the box-drawing and block characters; Uni2-VGA16
// the accented letters it lacks.
constexpr const char* kFonts[] = {"FullGreek-VGA16.psf.gz", "Uni2-VGA16.psf.gz"};

// The VGA palette of the 16 DOS colours.
constexpr std::array<std::array<std::uint8_t, 3>, 16> kPalette = {{{0x00, 0x00, 0x00},
                                                                   {0x00, 0x00, 0xAA},
                                                                   {0x00, 0xAA, 0x00},
                                                                   {0x00, 0xAA, 0xAA},
                                                                   {0xAA, 0x00, 0x00},
                                                                   {0xAA, 0x00, 0xAA},
                                                                   {0xAA, 0x55, 0x00},
                                                                   {0xAA, 0xAA, 0xAA},
                                                                   {0x55, 0x55, 0x55},
                                                                   {0x55, 0x55, 0xFF},
                                                                   {0x55, 0xFF, 0x55},
                                                                   {0x55, 0xFF, 0xFF},
                                                                   {0xFF, 0x55, 0x55},
                                                                   {0xFF, 0x55, 0xFF},
                                                                   {0xFF, 0xFF, 0x55},
                                                                   {0xFF, 0xFF, 0xFF}}};

// Code page 437 glyphs the fonts hold under another code point.
char32_t alias(char32_t u) {
  // The two pointer triangles are at 10h and 11h in code page 437; without the change they would
  // be looked up under code points the fonts do not have and stay blank.
  switch (u) {
    case U'►':
      return U'▶';
    case U'◄':
      return U'◀';
    default:
      return u;
  }
}

// A PSF1 font: 256 or 512 glyphs of 8 x height, then (mode bit 1) a table
// of 16-bit code points per glyph, FFFEh starting sequences, FFFFh ending
// each glyph's list.
struct Psf {
  std::vector<Glyph> glyphs;
  // From code point to position in glyphs; several code points may share a glyph.
  std::map<char32_t, std::size_t> index;
};

// Appends the unpacked file to data. The text returned is the end of a sentence that load_font
// begins with the name of the file.
std::string read_gz(const std::string& file, std::string& data) {
  gzFile f = gzopen(file.c_str(), "rb");
  if (f == nullptr) return "cannot be read";
  char buf[16384];
  // Keeps its last value after the loop: 0 at the end of the file, negative when unpacking failed,
  // which is how a damaged file is told from a complete one.
  int n = 0;
  while ((n = gzread(f, buf, sizeof buf)) > 0) data.append(buf, static_cast<std::size_t>(n));
  gzclose(f);
  return n < 0 ? "cannot be read (damaged)" : "";
}

// Fills psf from an unpacked font. The header and the size are checked before a glyph is copied:
// 256 glyphs of 16 rows need 4 + 4096 bytes. A table that ends early is accepted, and glyphs
// without an entry are just not found by code point.
std::string parse_psf(const std::string& data, Psf& psf) {
  if (data.size() < 4 || data[0] != '\x36' || data[1] != '\x04') return "not a PSF1 console font";
  const auto mode = static_cast<std::uint8_t>(data[2]);
  const auto height = static_cast<std::uint8_t>(data[3]);
  const std::size_t count = (mode & 1) ? 512 : 256;
  if (height != kCellHeight || (mode & 2) == 0) return "not an 8x16 font with a Unicode table";
  if (data.size() < 4 + count * height) return "cut short";
  for (std::size_t g = 0; g < count; ++g) {
    Glyph glyph{};
    for (int r = 0; r < kCellHeight; ++r)
      glyph[r] = static_cast<std::uint8_t>(data[4 + g * height + r]);
    psf.glyphs.push_back(glyph);
  }
  // Now counts the lists of the table: the one being read belongs to glyph g, and FFFFh moves on
  // to the next.
  std::size_t g = 0;
  bool sequence = false;
  for (std::size_t i = 4 + count * height; i + 1 < data.size() && g < count; i += 2) {
    // Low byte first: 00h 25h gives 2500h. The casts keep bytes from 80h up from being extended
    // with their sign.
    const char32_t v = static_cast<std::uint8_t>(data[i]) | static_cast<std::uint8_t>(data[i + 1])
                                                                << 8;
    if (v == 0xFFFF) {
      ++g;
      sequence = false;
    } else if (v == 0xFFFE) {
      sequence = true;
    } else if (!sequence) {
      // emplace leaves an existing entry alone, so the first glyph listed for a code point is
      // kept. Code points inside a sequence are passed over, as they stand for a combination and
      // not for one character.
      psf.index.emplace(v, g);
    }
  }
  return "";
}

// The palette index of one pixel, with y and x counted inside the cell. Attribute 1Eh gives 14
// where the glyph has a bit and 1 elsewhere; E1h gives a background of 6, not 14, as the blink bit
// is masked off.
std::uint8_t colour_of(int row, int col, bool& fg_pixel, const Font& font, int y, int x) {
  const video::Cell c = video::cell(row, col);
  fg_pixel = (font[c.ch][y] >> (7 - x)) & 1;
  // Bit 7 is blink, as DOS starts: the background has 8 colours.
  return fg_pixel ? (c.attr & 0x0F) : (c.attr >> 4 & 0x07);
}

}  // namespace

std::vector<std::string> font_files() {
  std::vector<std::string> files;
  for (const char* f : kFonts) files.push_back(std::string(kFontFolder) + f);
  return files;
}

// Each font file has to load, even if the first would do. font is not written until then, so a
// failure leaves it as it was.
std::string load_font(Font& font) {
  std::vector<Psf> fonts;
  for (const std::string& file : font_files()) {
    std::string data;
    Psf psf;
    std::string why = read_gz(file, data);
    if (why.empty()) why = parse_psf(data, psf);
    if (!why.empty()) {
      return "the console font " + file + " " + why + " (Debian's console-setup-linux has it)";
    }
    fonts.push_back(std::move(psf));
  }
  for (int c = 0; c < 256; ++c) {
    // Character 0 is drawn as a blank, like the space.
    const char32_t u = c == 0 ? U' ' : alias(cp437::to_unicode(static_cast<std::uint8_t>(c)));
    // A character that neither font has stays an empty cell.
    font[c] = Glyph{};
    for (const Psf& psf : fonts) {
      if (auto it = psf.index.find(u); it != psf.index.end()) {
        font[c] = psf.glyphs[it->second];
        break;
      }
    }
  }
  return "";
}

std::vector<std::uint8_t> render(const Font& font) {
  constexpr int kWidth = video::kCols * kCellWidth, kHeight = video::kRows * kCellHeight;
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(kWidth) * kHeight * 3);
  // Read once, so the whole picture shows the cursor in one place.
  const video::Cursor cur = video::cursor();
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const int row = y / kCellHeight, col = x / kCellWidth;
      bool fg = false;
      std::uint8_t colour = colour_of(row, col, fg, font, y % kCellHeight, x % kCellWidth);
      // The cursor: an underline in the cell's foreground colour, or a block.
      if (!cur.hidden() && cur.row == row && cur.col == col &&
          (cur.block() || y % kCellHeight >= kCellHeight - 2)) {
        colour = video::cell(row, col).attr & 0x0F;
      }
      const auto& p = kPalette[colour];
      // Three bytes a pixel without gaps between rows: x 20, y 17 starts at (17 * 640 + 20) * 3 =
      // 32700.
      std::copy(p.begin(), p.end(), rgb.begin() + (static_cast<std::size_t>(y) * kWidth + x) * 3);
    }
  }
  return rgb;
}

// Writes under a temporary name in the same folder and renames at the end, so the final name does
// not show a half-written picture and an older one is replaced in one step.
std::string write_png(const std::string& file, const std::vector<std::uint8_t>& rgb, int width,
                      int height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGB;
  const std::string part = file + ".part";
  // A row stride of 0 tells libpng that the rows follow each other without padding.
  if (!png_image_write_to_file(&image, part.c_str(), 0, rgb.data(), 0, nullptr)) {
    std::remove(part.c_str());
    return file + ": " + image.message;
  }
  std::error_code ec;
  fs::rename(part, file, ec);
  return ec ? file + ": " + ec.message() : "";
}

// Loads the font just to see that it can be read, then drops it.
std::string check(const std::string& dir) {
  Font font;
  if (std::string why = load_font(font); !why.empty()) return why;
  std::error_code ec;
  fs::create_directories(dir, ec);
  // Decides instead of the error from making the folder, so one that is already there is fine.
  if (!fs::is_directory(dir, ec)) return "cannot make the folder";
  if (::access(dir.c_str(), W_OK) != 0) return "cannot write into the folder";
  return "";
}

// Does not report a missing font: ready_ stays false and the first take() tells of it. With an
// empty folder name the fonts are not read.
Writer::Writer(const std::string& dir) : dir_(dir) {
  if (dir_.empty()) return;
  ready_ = load_font(font_).empty();
}

void Writer::take(const std::string& suffix) {
  if (dir_.empty() || failed_) return;
  char number[16];
  // Counts up first, so numbers start at 0001; past 9999 they simply grow longer, and 16 bytes
  // hold the longest int.
  std::snprintf(number, sizeof number, "%04d", ++count_);
  const std::string name =
      std::string("screen-") + number + (suffix.empty() ? "" : "-" + suffix) + ".png";
  std::string why = ready_ ? "" : "no console font";
  if (why.empty()) {
    why = write_png((fs::path(dir_) / name).string(), render(font_), video::kCols * kCellWidth,
                    video::kRows * kCellHeight);
  }
  if (!why.empty()) {
    // Later calls return at the top, so the message appears once and the program goes on without
    // pictures.
    failed_ = true;
    std::fprintf(stderr, "--screenshot: %s; no more pictures are taken\n", why.c_str());
  }
}

}  // namespace screenshot
