/*
 * Checks the pictures from both ends: characters are poked into video memory, then single pixels
 * are compared in the rendered buffer and in a PNG read back through libpng. The fixture boots a
 * headless machine and loads the console fonts, which have to be installed for these tests to
 * pass.
 */
#include "platform/screenshot.h"

#include <gtest/gtest.h>
#include <png.h>

#include <filesystem>

#include "platform/console_testing.h"
#include "platform/machine.h"
#include "platform/test_support.h"
#include "platform/video.h"

namespace {

namespace fs = std::filesystem;

// A cell is two bytes, the character and then its attribute: row 0, column 3 starts at offset 6.
void put(int row, int col, std::uint8_t ch, std::uint8_t attr) {
  const auto off = static_cast<std::uint16_t>((row * video::kCols + col) * 2);
  vm::pokeb(video::display_segment(), off, ch);
  vm::pokeb(video::display_segment(), static_cast<std::uint16_t>(off + 1), attr);
}

// Takes the 640 pixel width as given and does not check x and y.
std::array<std::uint8_t, 3> pixel(const std::vector<std::uint8_t>& rgb, int x, int y) {
  const std::size_t at = (static_cast<std::size_t>(y) * 640 + x) * 3;
  return {rgb[at], rgb[at + 1], rgb[at + 2]};
}

using Rgb = std::array<std::uint8_t, 3>;
constexpr Rgb kYellow = {0xFF, 0xFF, 0x55}, kBlue = {0x00, 0x00, 0xAA}, kBrown = {0xAA, 0x55, 0x00},
              kBlack = {0, 0, 0};

class Screenshot : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps GoogleTest from running the test body, so no test draws with an
  // empty font.
  void SetUp() override {
    testing_support::boot_headless();
    ASSERT_EQ(screenshot::load_font(font_), "");
  }
  screenshot::Font font_{};
};

// Cells in the 16 DOS colours, the blink bit leaving a dark background,
// and the box-drawing and block characters of code page 437 from the font.
TEST_F(Screenshot, CellsInDosColoursWithTheConsoleFont) {
  put(0, 0, 0xDB, 0x1E);  // full block, yellow on blue
  put(0, 1, ' ', 0x1E);
  put(0, 2, 0xDC, 0xE1);  // lower half block: blue on yellow, blinking
  put(0, 3, 0xCD, 0x07);  // double horizontal line
  const auto rgb = screenshot::render(font_);
  ASSERT_EQ(rgb.size(), 640u * 400 * 3);
  EXPECT_EQ(pixel(rgb, 0, 0), kYellow);
  EXPECT_EQ(pixel(rgb, 7, 15), kYellow);
  EXPECT_EQ(pixel(rgb, 12, 8), kBlue);
  EXPECT_EQ(pixel(rgb, 20, 1), kBrown) << "upper half: the background, its blink bit left out";
  EXPECT_EQ(pixel(rgb, 20, 14), kBlue) << "lower half: the foreground";
  int lit = 0;
  // The cell in column 3 covers x 24 to 31.
  for (int y = 0; y < 16; ++y) {
    for (int x = 24; x < 32; ++x) lit += pixel(rgb, x, y) != kBlack;
  }
  EXPECT_EQ(lit, 16) << "two lines of eight pixels";
  for (int c = 1; c < 256; ++c) {
    // The space and FFh are blank in code page 437, and character 0 is drawn as a blank, so these
    // three may have no bits.
    if (c == 0x20 || c == 0xFF) continue;
    int bits = 0;
    for (auto row : font_[c]) bits += row != 0;
    EXPECT_GT(bits, 0) << "no glyph for character " << c;
  }
}

TEST_F(Screenshot, WritesAPictureAtEachCall) {
  testing_support::TempDir tmp;
  const fs::path dir = tmp / "shots";
  // The folder does not exist yet; check() makes it, and the Writer relies on that.
  ASSERT_EQ(screenshot::check(dir.string()), "");
  screenshot::Writer w(dir.string());
  put(0, 0, 'A', 0x4F);
  w.take();
  w.take();
  ASSERT_TRUE(fs::exists(dir / "screen-0002.png"));
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, (dir / "screen-0001.png").c_str()));
  // Has to be set before PNG_IMAGE_SIZE, which works out the buffer from the format as well as the
  // width and height.
  image.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
  EXPECT_EQ(image.width, 640u);
  EXPECT_EQ(image.height, 400u);
  EXPECT_EQ(pixel(rgb, 0, 0), (Rgb{0xAA, 0x00, 0x00}));  // red background of 'A'
  // Folders cannot be made under /proc, whoever runs the test.
  EXPECT_NE(screenshot::check("/proc/no/such/folder"), "");
}

}  // namespace
