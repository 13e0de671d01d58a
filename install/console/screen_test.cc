/*
 * Drives the text console on an emulated machine and reads the result back from its video memory.
 * A test makes console calls, then checks characters with row(), colours with attr(), and the
 * cursor, viewport, save stack or window records with the console's own getters. Coordinates count
 * from 0 on a screen of 25 rows by 80 columns, and text is compared as raw single-byte codes.
 * Calls that wait for a key or end the run go through screens_during, which feeds keys and gives
 * one screen for each wait, while ended_ holds the exit code.
 */
#include "install/console/screen.h"

#include <gtest/gtest.h>

#include "install/console/banner.h"
#include "install/console/screen_fixture.h"
#include "platform/bios.h"

namespace {

using console_testing::ScreenTest;
using namespace console;

using testing_support::adapter;

// The argument is matched as a whole word in either case, with or without a leading slash or dash:
// "/MONO" and "-mono" both select mode 7 at B000, while "mono2" changes nothing. "bw" keeps the
// colour segment B800 and only drops the colours.
TEST_F(ScreenTest, VideoDetectionAndSchemes) {
  struct Case {
    const char* card;
    const char* monitor;
    const char* arg;
    char video_card, video_monitor;
    int graphics, memory, snow, force_bw, mode;
    std::uint16_t segment;
    std::uint8_t error_attr;
    // In this table the error window is centred on column 39 when it has a shadow and on 40 when
    // it has none.
    int error_col;
    bool shadow;
  };
  const Case cases[] = {
      {"vga", "color", nullptr, 'V', 'H', 18, 256, 0, 0, 2, 0xB800, 0x4F, 39, true},
      {"vga", "color", "bw", 'V', 'H', 18, 256, 0, 1, 2, 0xB800, 0x78, 40, false},
      {"vga", "color", "BW80", 'V', 'H', 18, 256, 0, 1, 2, 0xB800, 0x78, 40, false},
      {"vga", "color", "/MONO", 'V', 'H', 18, 256, 0, 1, 7, 0xB000, 0x0F, 40, false},
      {"vga", "color", "-mono", 'V', 'H', 18, 256, 0, 1, 7, 0xB000, 0x0F, 40, false},
      {"vga", "color", "mono2", 'V', 'H', 18, 256, 0, 0, 2, 0xB800, 0x4F, 39, true},
      {"vga", "mono", nullptr, 'V', 'M', 15, 256, 0, 1, 7, 0xB000, 0x0F, 40, false},
      {"ega", "color", nullptr, 'E', 'H', 16, 256, 0, 0, 2, 0xB800, 0x4F, 39, true},
      {"ega", "mono", nullptr, 'E', 'M', 15, 256, 0, 1, 7, 0xB000, 0x0F, 40, false},
      {"cga", "color", nullptr, 'C', 'C', 6, 16, 1, 0, 2, 0xB800, 0x4F, 39, true},
      {"cga", "mono", nullptr, 'C', 'M', 6, 16, 1, 1, 2, 0xB800, 0x78, 40, false},
      {"mono", "mono", nullptr, 'M', 'M', 0, 4, 0, 1, 7, 0xB000, 0x0F, 40, false},
      {"mono", "mono", "BW", 'M', 'M', 0, 4, 0, 1, 2, 0xB800, 0x78, 40, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.card) + " " + c.monitor + " " + (c.arg ? c.arg : "-"));
    // Each case boots its own machine, so a forced mode can't leak into the next one. A null
    // argument must become nullopt, because a string_view can't be built from a null pointer.
    boot(adapter(c.card, c.monitor), c.arg ? std::optional<std::string_view>(c.arg) : std::nullopt);
    const VideoState& v = video_state();
    EXPECT_EQ(v.video_card, c.video_card);
    EXPECT_EQ(v.video_monitor, c.video_monitor);
    EXPECT_EQ(v.video_graphics, c.graphics);
    EXPECT_EQ(v.video_memory, c.memory);
    EXPECT_EQ(v.snow_check, c.snow);
    EXPECT_EQ(v.force_bw, c.force_bw);
    EXPECT_EQ(v.video_mode, c.mode);
    EXPECT_EQ(v.video_seg, c.segment);
    EXPECT_EQ(video::display_segment(), c.segment);  // what is drawn is what is shown
    EXPECT_EQ(window(error_w).attr, c.error_attr);
    EXPECT_EQ(window_col(error_w), c.error_col);
    EXPECT_EQ((window(error_w).flags & SHADOW) != 0, c.shadow);
  }
}

TEST_F(ScreenTest, StandardWindowsInTheirOrder) {
  const char* titles[] = {" ERROR ", nullptr, " PRESS ANY KEY ", " VERIFY ", " VERIFY ",
                          nullptr,   nullptr};
  const int rows[] = {9, 9, 15, 13, 13, 20, 0};
  const std::uint8_t attrs[] = {0x4F, 0x4F, 0x2F, 0x2F, 0x4F, 0x2F, 0x2F};
  // Handles count from 1 here, hence the w - 1 in the tables; a window added in between shifts the
  // entries after it.
  for (int w = error_w; w <= prompt_w; ++w) {
    const Window& win = window(w);
    EXPECT_EQ(win.title.has_value(), titles[w - 1] != nullptr) << w;
    if (titles[w - 1]) {
      EXPECT_EQ(*win.title, titles[w - 1]);
    }
    EXPECT_EQ(win.centre_row, rows[w - 1]);
    EXPECT_EQ(win.attr, attrs[w - 1]);
    EXPECT_EQ(win.frame, 1);
    EXPECT_EQ(win.cursor_shape, kCursorHidden);
    // Masking with both flags tests two things at once: AUTO_SIZE is set and SHOWN is clear.
    EXPECT_EQ(win.flags & (AUTO_SIZE | SHOWN), AUTO_SIZE);
  }
}

TEST_F(ScreenTest, BackgroundAndRestore) {
  setup_screen();
  // The border takes the outermost rows and columns: half blocks on rows 0 and 24, full blocks at
  // the sides. The viewport therefore starts at row 1 and ends at column 78.
  EXPECT_EQ(row(0), std::string(80, '\xDC'));
  EXPECT_EQ(row(24), std::string(80, '\xDF'));
  EXPECT_EQ(row(5)[0], '\xDB');
  EXPECT_EQ(attr(0, 0), 0x0F);
  EXPECT_EQ(attr(5, 5), 0x1F);
  EXPECT_EQ(viewport().min_row, 1);
  EXPECT_EQ(viewport().max_col, 78);
  EXPECT_EQ(video::mode(), 2);
  vrestore();
  EXPECT_EQ(video::mode(), 3);  // the user's mode again
  EXPECT_EQ(row(0), std::string(80, ' '));
  EXPECT_EQ(attr(0, 0), 0x07);  // the attribute that was under the cursor
  EXPECT_EQ(getcursor(), 0x0607);
  vrestore();  // a second call only clears again
  EXPECT_EQ(video::mode(), 3);
}

TEST_F(ScreenTest, WputsLines) {
  struct Case {
    const char* text;  // nullptr: a null format
    std::vector<std::string> lines;
  };
  // Wrapping happens as soon as 72 characters are in a line, so a line feed straight after the
  // 72nd ends the new, still empty line. That gives the y's, "", "z".
  const std::string hundred(100, 'x'), seventy_two(72, 'y'), feed = seventy_two + "\nz";
  const Case cases[] = {
      {nullptr, {" "}},
      {"", {""}},
      {"a\tb", {"a      b"}},
      {"one\ntwo\n", {"one", "two"}},
      {hundred.c_str(), {std::string(72, 'x'), std::string(28, 'x')}},
      {feed.c_str(), {seventy_two, "", "z"}},
  };
  for (const Case& c : cases) {
    wcls(message_w);
    if (c.text) {
      // The text goes in as an argument, so a percent sign in it would not be read as a format.
      wputs(message_w, "%s", c.text);
    } else {
      wputs(message_w, nullptr);
    }
    EXPECT_EQ(window(message_w).lines, c.lines) << (c.text ? c.text : "(null)");
    EXPECT_EQ(window(message_w).line_count, c.lines.size());
  }
  wcls(message_w);
  wputs(message_w, "%s", std::string(300, 'w').c_str());  // cut at 199
  // The 199 characters left fill two lines of 72 and a third of 55.
  EXPECT_EQ(window(message_w).line_count, 3);
  EXPECT_EQ(window(message_w).lines[2].size(), 199u - 144u);
  wcls(message_w);
  wputs(message_w, "%s\tq", std::string(85, 'w').c_str());  // no tab stop beyond 79
  EXPECT_EQ(window(message_w).lines[1], std::string(13, 'w') + " q");
}

TEST_F(ScreenTest, PutWindowGeometryFrameAndShadow) {
  set_attr(0x1F);
  cls();
  // The longer text has 30 characters; a blank on each side makes the inside 32 wide, columns 24
  // to 55. The two text lines take rows 8 and 9. The frame lies one cell outside that, at columns
  // 23 and 56 and rows 7 and 10.
  const int w = set_window(9, 39, 0x4F, 1, 1, std::nullopt);
  wputs(w, "%s", std::string(10, 'a').c_str());
  wputs(w, "%s", std::string(30, 'b').c_str());
  window(w).flags |= SHOWN;
  EXPECT_EQ(put_window(w), 2);
  const Window& win = window(w);
  EXPECT_EQ(win.left, 24);
  EXPECT_EQ(win.right, 55);
  EXPECT_EQ(win.top, 8);
  EXPECT_EQ(win.bottom, 9);
  EXPECT_EQ(row(7).substr(23, 34), "\xC9" + std::string(32, '\xCD') + "\xBB");
  EXPECT_EQ(row(8).substr(23, 34), "\xBA " + std::string(10, 'a') + std::string(21, ' ') + "\xBA");
  EXPECT_EQ(row(9).substr(23, 34), "\xBA " + std::string(30, 'b') + " \xBA");
  EXPECT_EQ(attr(8, 24), 0x4F);
  // The shadow: two columns right of the frame, one row below it.
  for (int r = 8; r <= 10; ++r) {
    EXPECT_EQ(attr(r, 57), 0x07) << r;
    EXPECT_EQ(attr(r, 58), 0x07) << r;
  }
  // The shadow starts one row below the top of the frame, so row 7 keeps the background colour.
  EXPECT_EQ(attr(7, 57), 0x1F);
  // The bottom shadow starts two columns right of the frame's left edge at 23 and ends under the
  // side shadow, at 58. Column 24 and row 12 stay untouched.
  for (int c = 25; c <= 58; ++c) EXPECT_EQ(attr(11, c), 0x0F) << c;
  EXPECT_EQ(attr(11, 24), 0x1F);
  EXPECT_EQ(attr(12, 30), 0x1F);
  // Showing the window pushes the screen under it on the save stack; removing it pops that entry,
  // which brings back both the text and the cells the shadow covered.
  EXPECT_EQ(save_depth(), 1);
  remove_window(w);
  EXPECT_EQ(save_depth(), 0);
  EXPECT_EQ(row(8), std::string(80, ' '));
  EXPECT_EQ(attr(11, 40), 0x1F);

  wputs(w, "one");
  wputs(w, "two");
  wputs(w, "six");
  window(w).flags |= SHOWN;
  put_window(w);
  // Rows 8 to 10 hold three lines, not five: the two lines from before the removal are gone.
  EXPECT_EQ(window(w).top, 8);
  EXPECT_EQ(window(w).bottom, 10);
  remove_window(w);
}

TEST_F(ScreenTest, TitleWidensTheWindow) {
  const int w = set_window(9, 39, 0x2F, 1, 0, " A LONG TITLE ");
  wputs(w, "ab");
  window(w).flags |= SHOWN;
  put_window(w);
  // The title has 14 characters and "ab" only 2, so the title sets the width: 14 and 2 make 16,
  // columns 32 to 47. It starts right after the corner, and the frame fills the two cells left
  // over.
  EXPECT_EQ(window(w).left, 32);
  EXPECT_EQ(window(w).right, 47);
  EXPECT_EQ(row(8).substr(31, 18), "\xC9 A LONG TITLE \xCD\xCD\xBB");
  remove_window(w);
}

TEST_F(ScreenTest, TooManyLinesIsFatal) {
  // Adding 22 lines is accepted; it is put_window that refuses to show them.
  for (int i = 0; i < 22; ++i) wputs(message_w, "line %d", i);
  window(message_w).flags |= SHOWN;
  const auto shown = screens_during("x", [] { put_window(message_w); });
  EXPECT_EQ(ended_, 1);  // a fatal error
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].find("Diagnostic Error: unterminated array, put_window"), std::string::npos);
  EXPECT_NE(shown[0].find("Press any key to continue ..."), std::string::npos);
}

TEST_F(ScreenTest, TeletypePath) {
  setup_screen();
  move(5, 1);
  sputch('X');
  move(5, 1);
  sputch('\b');  // at min_col: blanks and stays
  EXPECT_EQ(row(5).substr(1, 2), "  ");
  int r = 0, c = 0;
  getrowcol(r, c);
  EXPECT_EQ(c, 1);
  // From column 1 the tab moves to column 7.
  sputch('\t');
  getrowcol(r, c);
  EXPECT_EQ(c, 7);
  // A marker on row 22 makes the scroll visible: it must turn up on row 21.
  move(22, 5);
  sputs("up");
  move(23, 78);
  sputch('Z');  // the last cell: scroll first, then the new last row
  EXPECT_EQ(row(22).substr(5, 2), "  ");
  EXPECT_EQ(row(21).substr(5, 2), "up");
  EXPECT_EQ(row(23).substr(1, 2), "Z ");
  getrowcol(r, c);
  // Row and column are packed into one number, so 2302 is row 23, column 2, just after the Z.
  EXPECT_EQ(r * 100 + c, 2302);
  // The cursor is on the last row, so both line feeds scroll. "ab" is written on row 23 and the
  // second one lifts it to row 22.
  sputs("\nab\n");
  EXPECT_EQ(row(23)[1], ' ');
  // The literal is split because a and b are hex digits: joined up, they would be read as part of
  // the \xDB escape.
  EXPECT_EQ(row(22).substr(0, 4),
            "\xDB"
            "ab ");
  EXPECT_EQ(attr(22, 1), 0x1F);
  move(3, 78);
  sputch('e');
  sputch('f');  // past max_col: the next row
  EXPECT_EQ(row(4)[1], 'f');
  // The tab gives six blanks, as "a\tb" does in a window, although this text starts at column 2.
  wputs(tty_w, "%s", "t\tu");
  EXPECT_EQ(row(4).substr(2, 8), "t      u");
  // A form feed clears the viewport only, so the border at both ends of the row survives.
  sputch('\f');
  EXPECT_EQ(row(4), "\xDB" + std::string(78, ' ') + "\xDB");
}

TEST_F(ScreenTest, SaveStackHoldsElevenEntries) {
  colors(3, 3, "keep", 0x1E);
  std::vector<std::string> before;
  for (int r = 0; r < 25; ++r) before.push_back(row(r));
  // A successful push returns the new depth, counting from 1; 0 means the stack was full, and the
  // reason text then says why.
  for (int i = 1; i <= kSaveStackSize; ++i) EXPECT_EQ(scr_push(0, 0, 24, 79), i);
  EXPECT_EQ(scr_push_reason(), "No error");
  EXPECT_EQ(scr_push(0, 0, 24, 79), 0);
  EXPECT_EQ(scr_push_reason(), "Not enough array storage for screen save");
  EXPECT_EQ(row(3), before[3]);
  // Text, cursor, attribute and viewport are all spoiled here, to prove that popping restores each
  // of them.
  colors(3, 3, "gone", 0x4F);
  move(20, 20);
  set_attr(0x70);
  def_window(5, 5, 6, 6);
  for (int i = 0; i < kSaveStackSize; ++i) scr_pop();
  EXPECT_EQ(row(3), before[3]);
  EXPECT_EQ(attr(3, 3), 0x1E);
  EXPECT_EQ(get_attr(), 0x1F);
  EXPECT_EQ(viewport().max_row, 24);
  int r = 0, c = 0;
  getrowcol(r, c);
  // Row 3, column 7: the cursor had stopped right after the four letters of "keep" that began at
  // column 3.
  EXPECT_EQ(r * 100 + c, 307);
  const auto shown = screens_during("x", [] { scr_pop(); });
  EXPECT_EQ(ended_, 1);  // a fatal error
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].find("Internal Error - scr_pop"), std::string::npos);
}

TEST_F(ScreenTest, BoxStyles) {
  // Each entry holds the top edge, the side and the bottom edge of a box five cells wide, indexed
  // by style number.
  const char* expected[][3] = {
      {"\xDA\xC4\xC4\xC4\xBF", "\xB3", "\xC0\xC4\xC4\xC4\xD9"},
      {"\xC9\xCD\xCD\xCD\xBB", "\xBA", "\xC8\xCD\xCD\xCD\xBC"},
      {"\xD5\xCD\xCD\xCD\xB8", "\xB3", "\xD4\xCD\xCD\xCD\xBE"},
      {"\xD6\xC4\xC4\xC4\xB7", "\xBA", "\xD3\xC4\xC4\xC4\xBD"},
      {"\xDC\xDC\xDC\xDC\xDC", "\xDB", "\xDF\xDF\xDF\xDF\xDF"},
  };
  for (int style = 0; style < 5; ++style) {
    box(2, 2, 4, 6, style, 0x1E);
    EXPECT_EQ(row(2).substr(2, 5), expected[style][0]) << style;
    EXPECT_EQ(row(3).substr(2, 1), expected[style][1]) << style;
    EXPECT_EQ(row(3).substr(6, 1), expected[style][1]) << style;
    EXPECT_EQ(row(4).substr(2, 5), expected[style][2]) << style;
    EXPECT_EQ(attr(3, 6), 0x1E);
  }
}

TEST_F(ScreenTest, CursorShapes) {
  scr_nocur();
  EXPECT_EQ(getcursor(), kCursorHidden);
  EXPECT_TRUE(video::cursor().hidden());
  scr_blincur();
  EXPECT_EQ(getcursor(), 0x0607);
  scr_blockcur();
  EXPECT_EQ(getcursor(), 0x0007);
  EXPECT_TRUE(video::cursor().block());
  boot(adapter("mono", "mono"));
  scr_blincur();
  EXPECT_EQ(getcursor(), 0x0B0C);
}

TEST_F(ScreenTest, ExtendedKeysInTwoSteps) {
  keys("{F1}a{Home}");
  // A key without a character takes two calls: first 0, then its scan code, 3B for F1 and 47 for
  // Home. A caller that gets 0 must call again.
  EXPECT_EQ(sgetch(), 0);
  EXPECT_EQ(sgetch(), 0x3B);
  EXPECT_EQ(sgetch(), 'a');
  EXPECT_EQ(sgetch(), 0);
  EXPECT_EQ(sgetch(), 0x47);
}

TEST_F(ScreenTest, AltINeverReachesTheCaller) {
  // One sgetch call waits three times: for Alt+I, for the q that closes the message, and for the y
  // it returns. Hence three screens.
  const auto screens = screens_during("{Alt+I}qy", [] { EXPECT_EQ(sgetch(), 'y'); });
  ASSERT_EQ(screens.size(), 3u);
  EXPECT_NE(screens[1].find("Alt+I brought you here, welcome."), std::string::npos);
  EXPECT_EQ(screens[1].find(" ERROR "), std::string::npos);  // shown as a message
  EXPECT_EQ(screens[2].find("Alt+I brought"), std::string::npos);
  // The error window must come out with its own title and no lines, or the next error would show
  // leftovers.
  EXPECT_EQ(*window(error_w).title, " ERROR ");
  EXPECT_TRUE(window(error_w).lines.empty());
}

TEST(StoredMessage, DecodesToLinesEndingAtTwoZeros) {
  const auto lines = stored_message();
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines.front(), " diskset - the installer of a sound card disk set ");
  // The sum counts one ending zero for each line, and the 1 here is the second zero that ends the
  // whole text.
  std::size_t bytes = 1;
  for (const auto& l : lines) {
    bytes += l.size() + 1;
    EXPECT_LE(l.size(), static_cast<std::size_t>(kLineWidth));
  }
  EXPECT_EQ(bytes, 459u);
}

TEST_F(ScreenTest, SnowCheckWaitsForRetraceOnCga) {
  vm::Profile p = adapter("cga");
  p.port_trace = (tmp_ / "ports.txt").string();
  boot(p);
  const std::string before = testing_support::slurp(tmp_ / "ports.txt");
  colors(1, 1, "x", 0x07);
  // The trace file grows as ports are used, so cutting off its earlier length leaves just the
  // reads made by this one write.
  const std::string after = testing_support::slurp(tmp_ / "ports.txt").substr(before.size());
  // F9 is 1111 1001 in binary; bit 3 signals the vertical retrace, so the wait ends after a single
  // read.
  EXPECT_EQ(after, "in 3DA F9\n");  // bit 3 set on the first read
}

}  // namespace
