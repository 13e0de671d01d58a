// The installer's text screen: video detection and the colour scheme, the
// full-screen background, the seven standard pop-up windows that grow to
// fit their text, the save stack under them, the teletype path inside the
// viewport, boxes, cursor shapes and the keyboard reader. The prompts built
// on the windows are in prompts.h.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace console {

// Window handles. tty_w stands for the teletype path; the seven standard
// windows are made by vinit in this order.
inline constexpr int tty_w = 0;
inline constexpr int error_w = 1, exit_w = 2, message_w = 3, yes_w = 4, retry_w = 5, pause_w = 6,
                     prompt_w = 7;

// Window flags.
inline constexpr std::uint8_t AUTO_SIZE = 0x01, SHOWN = 0x02, SHADOW = 0x10;

inline constexpr std::uint16_t kCursorHidden = 0xAAAA;
inline constexpr int kNoFrame = 6;
inline constexpr int kMaxWindowLines = 25;  // lines a window holds
inline constexpr int kMaxShownLines = 21;   // lines an auto-sized window may show
inline constexpr int kLineWidth = 72;       // longest line wputs makes
inline constexpr int kFormatLimit = 199;    // characters wputs formats
inline constexpr int kSaveStackSize = 11;

struct Window {
  std::uint16_t top = 0, left = 0, bottom = 0, right = 0;  // the text area
  std::uint16_t centre_row = 0, centre_col = 0;
  std::uint16_t cur_row = 0, cur_col = 0;
  std::uint8_t flags = 0;
  std::uint8_t attr = 0;
  std::uint16_t cursor_shape = kCursorHidden;
  std::uint16_t frame = 1;
  std::optional<std::string> title;
  std::vector<std::string> lines;
  std::uint8_t line_count = 0;
};

// What get_video found and the scheme vinit chose.
struct VideoState {
  std::uint16_t video_card = 0, video_monitor = 0, video_graphics = 0, video_memory = 0;
  std::uint8_t video_mode = 0;
  std::uint8_t force_bw = 0;
  std::uint8_t old_mode = 0, old_attr = 0, old_page = 0;
  std::uint16_t old_shape = 0;
  std::uint16_t cursor_end_line = 0;
  std::uint16_t snow_check = 0;
  std::uint16_t video_seg = 0xB800;
  std::uint8_t cur_attr = 0x0F;
  std::uint8_t screen_attr = 0x1F;
};
const VideoState& video_state();

struct Viewport {
  int min_row = 0, min_col = 0, max_row = 24, max_col = 79;
};
const Viewport& viewport();
inline constexpr int max_physical_row = 24, max_physical_col = 79;

// --- Set-up and shutdown ---------------------------------------------------
// `arg`: the program's single argument (BW80, BW or MONO, with an optional
// leading - or /), or nothing.
void vinit(std::optional<std::string_view> arg);
void get_video();
void setup_screen();
void vrestore();

// --- Windows ---------------------------------------------------------------
int set_window(int row, int col, std::uint8_t attr, int frame, int shadow,
               std::optional<std::string_view> title);
// The record of a window (fatal for a handle that names none).
Window& window(int w);
void window_move(int w, int row, int col);
int window_row(int w);
int window_col(int w);
// Formats like printf and adds the text to the window as lines; tty_w
// prints it on the teletype path. A null format adds a line of one space.
void wputs(int w, const char* format, ...) __attribute__((format(printf, 2, 3)));
void vwputs(int w, const char* format, std::va_list args);
void wcls(int w);
void wmove(int w, int r, int c);
// Shows the window over a saved copy of what it covers; gives the number
// of lines drawn. Each call is matched by one scr_pop.
int put_window(int w);
// Takes a shown window down: clears SHOWN, frees its lines (wcls) and puts
// back what it covered (scr_pop), unless it went up without a saved copy.
void remove_window(int w);

// --- Screen and viewport ---------------------------------------------------
int def_window(int top, int left, int bottom, int right);
void cls();
void scr_scrup(int n, int top, int left, int bottom, int right);
void move(int row, int col);
void getrowcol(int& row, int& col);
int sputch(int ch);
int sputs(std::string_view text);
void colors(int row, int col, std::string_view text, std::uint8_t attr);
int vputch(int row, int col, int ch, std::uint8_t attr);
void box(int top, int left, int bottom, int right, int style, std::uint8_t attr);
// Saves a rectangle with the cursor, attribute and viewport: the new depth,
// or 0 when it cannot (the reason is kept, see scr_push_reason).
int scr_push(int top, int left, int bottom, int right);
void scr_pop();
const std::string& scr_push_reason();
int save_depth();
std::uint8_t get_attr();
std::uint8_t set_attr(std::uint8_t attr);
std::uint16_t getcursor();
void setcursor(std::uint16_t shape);
void scr_nocur();
void scr_blincur();
void scr_blockcur();

// --- Keyboard and sound ----------------------------------------------------
// One key: its character, or 0 for an extended key whose scan code the
// next call gives. Alt+I shows the stored message and is not returned.
int sgetch();
void bell();

// The screen layer's own fatal error: to standard error, a key, then bye.
[[noreturn]] void screen_fatal(std::string_view message);

}  // namespace console
