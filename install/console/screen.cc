/*
 * Draws text windows on an 80 by 25 PC screen, using BIOS interrupt 10h for the cursor, scrolling
 * and modes, and video memory for strings and saved areas. vinit comes first: it resets the shared
 * state, detects the adapter and creates the standard windows. Text is collected in a window by
 * wputs; put_window sizes it, saves the screen beneath on a stack and draws it, and remove_window
 * pops that copy, so windows must come down in the reverse order of their showing. The current
 * attribute and viewport are shared by everything that clears, scrolls or prints at the cursor.
 */
#include "install/console/screen.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>

#include "install/console/banner.h"
#include "install/console/ending.h"
#include "install/console/vpoke.h"
#include "platform/bios.h"
#include "platform/console.h"
#include "platform/ports.h"
#include "platform/result.h"
#include "platform/runtime.h"

namespace console {
namespace {

constexpr int kRows = 25, kCols = 80;
constexpr int kMaxWindows = 9;
constexpr std::size_t kColorsLimit = 81;  // cells `colors` writes at most
constexpr std::uint8_t kUnsaved = 0x04;   // shown without a saved copy

// Byte offset of each text row in video memory.
constexpr std::array<std::uint16_t, kRows> kRowOffset = [] {
  std::array<std::uint16_t, kRows> t{};
  // A row is 80 cells of two bytes, character then attribute, so row 24 starts at 3840.
  for (int r = 0; r < kRows; ++r) t[r] = static_cast<std::uint16_t>(r * 160);
  return t;
}();

// The next tab stop strictly right of each column; none after 79.
constexpr std::array<std::uint8_t, kCols> kTab = [] {
  std::array<std::uint8_t, kCols> t{};
  // Stops lie at columns 7, 15 and so on up to 79. Column 6 goes to 7, and column 7 goes to 15. A
  // zero entry means that no stop is left.
  for (int c = 0; c < kCols - 1; ++c) t[c] = static_cast<std::uint8_t>((c + 1) / 8 * 8 + 7);
  t[kCols - 1] = 0;
  return t;
}();

struct BoxStyle {
  std::uint8_t top_left, top_right, bottom_left, bottom_right, top, bottom, side;
};
constexpr BoxStyle kBoxStyles[] = {
    {0xDA, 0xBF, 0xC0, 0xD9, 0xC4, 0xC4, 0xB3},  // single
    {0xC9, 0xBB, 0xC8, 0xBC, 0xCD, 0xCD, 0xBA},  // double
    {0xD5, 0xB8, 0xD4, 0xBE, 0xCD, 0xCD, 0xB3},  // double horizontal
    {0xD6, 0xB7, 0xD3, 0xBD, 0xC4, 0xC4, 0xBA},  // double vertical
    {0xDC, 0xDC, 0xDF, 0xDF, 0xDC, 0xDF, 0xDB},  // solid block
};
// One past the last entry of kBoxStyles: box must deal with it before it indexes the table.
constexpr int kShadowStyle = 5;

// The standard windows: centre, attribute in the three schemes, title.
struct StandardWindow {
  int row, col;
  std::uint8_t colour, mono, bw;
  const char* title;
};
// set_window numbers windows in the order of creation, so the order here fixes the handles. A row
// moved or inserted would swap windows under their callers.
constexpr StandardWindow kStandardWindows[] = {
    {9, 39, 0x4F, 0x0F, 0x78, " ERROR "},           // error_w
    {9, 39, 0x4F, 0x0F, 0x78, nullptr},             // exit_w
    {15, 39, 0x2F, 0x0F, 0x78, " PRESS ANY KEY "},  // message_w
    {13, 39, 0x2F, 0x0F, 0x78, " VERIFY "},         // yes_w
    {13, 39, 0x4F, 0x0F, 0x78, " VERIFY "},         // retry_w
    {20, 0, 0x2F, 0x0F, 0x78, nullptr},             // pause_w
    {0, 0, 0x2F, 0x0F, 0x0F, nullptr},              // prompt_w
};
enum class Scheme { kColour, kMono, kBw };

// What an EGA's switch setting (0-11) says of the monitor: its letter, the
// best graphics mode and the text mode in use. Settings 6-11 are 0-5 with
// the other monitor as the primary display.
struct SwitchSetting {
  char monitor;
  std::uint8_t graphics, mode;
};
constexpr std::size_t kSwitchSettingCount = 12;
constexpr std::array<SwitchSetting, 6> kSwitchSettings = {{
    {'C', 13, 1},
    {'C', 14, 3},
    {'C', 14, 3},
    {'H', 16, 3},
    {'M', 15, 7},
    {'M', 15, 7},
}};

// Everything scr_pop needs to undo a drawing. The cells are stored row by row, without gaps, for
// the part of the rectangle that lies on the screen.
struct SaveEntry {
  Viewport view;
  int top = 0, left = 0, bottom = 0, right = 0;  // the rectangle, on the screen
  int row = 0, col = 0;
  std::uint16_t shape = 0;
  std::uint8_t attr = 0;
  std::vector<std::uint8_t> cells;
};

struct ScreenState {
  VideoState video;
  Viewport view;
  bool initialised = false;
  // Handles start at 1, so element 0 stays empty.
  std::array<std::optional<Window>, kMaxWindows + 1> windows;  // by handle
  int window_count = 0;
  std::vector<SaveEntry> save_stack;
  std::string push_reason = "No error";
  // The second half of an extended key that sgetch has still to hand out; 0 when there is none.
  int pending_scan = 0;
};

ScreenState& state() {
  static ScreenState s;
  return s;
}

bios::Regs video_call(std::uint16_t ax, std::uint16_t bx = 0, std::uint16_t cx = 0,
                      std::uint16_t dx = 0) {
  return bios::call(0x10, ax, bx, cx, dx);
}

std::uint16_t row_col(int row, int col) {
  // The BIOS takes positions with the row in the high byte: row 5, column 30 is 051Eh.
  return static_cast<std::uint16_t>((row & 0xFF) << 8 | (col & 0xFF));
}

bool on_screen(int row, int col) { return row >= 0 && row < kRows && col >= 0 && col < kCols; }

bool wait_retrace() { return state().video.snow_check != 0; }

// Sets one attribute byte in video memory, leaving the character.
void poke_attr(int row, int col, std::uint8_t attr) {
  // Shadows may reach past the edge, and kRowOffset has entries for rows 0..24 only.
  if (!on_screen(row, col)) return;
  const std::uint8_t cell[1] = {attr};
  vpoke(state().video.video_seg, static_cast<std::uint16_t>(kRowOffset[row] + col * 2 + 1), cell,
        wait_retrace());
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // toupper is undefined for negative values, which a plain char above 127 can be.
           return std::toupper(static_cast<unsigned char>(x)) ==
                  std::toupper(static_cast<unsigned char>(y));
         });
}

// The text with each tab replaced by spaces up to the next stop, offsets
// counted from the start of the text. A tab with no stop after it (column
// 79 on) becomes one space.
std::string expand_tabs(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != '\t') {
      out += c;
      continue;
    }
    const std::size_t p = out.size();
    // In "ab" followed by a tab the offset is 2 and the stop 7, so five spaces are added and the
    // next character lands at offset 7.
    const std::size_t stop = p < kTab.size() ? kTab[p] : 0;
    out.append(stop == 0 ? 1 : stop - p, ' ');
  }
  return out;
}

// Splits text into window lines of at most 72 characters at line feeds.
void add_lines(Window& w, std::string_view text) {
  bool first = true;
  // The `first` flag makes an empty text still count as one blank line. A line feed that ends the
  // text adds no extra line.
  while (!text.empty() || first) {
    first = false;
    std::size_t take = std::min<std::size_t>(text.size(), kLineWidth);
    std::size_t skip = 0;
    const std::size_t feed = text.find('\n');
    if (feed != std::string_view::npos && feed < take) {
      take = feed;
      skip = 1;
    }
    // Lines are kept only while the window sizes itself and has room. The count goes on
    // regardless, up to 255, so put_window can tell that too much was written.
    if ((w.flags & AUTO_SIZE) && w.lines.size() < kMaxWindowLines) {
      w.lines.emplace_back(text.substr(0, take));
    }
    if (w.line_count < 0xFF) ++w.line_count;
    text.remove_prefix(take + skip);
  }
}

void write_char_at_cursor(int ch, std::uint8_t attr) {
  // Function 09h writes the character and attribute but leaves the cursor in place, so callers
  // move it themselves.
  video_call(static_cast<std::uint16_t>(0x0900 | (ch & 0xFF)), attr, 1);
}

// Bit 7 of a mode number asks an EGA or VGA BIOS to keep the picture; masking it means that a mode
// change clears the screen.
void set_bios_mode(int mode) { video_call(static_cast<std::uint16_t>(mode & 0x7F)); }

// The segment the adapter shows in its current mode.
std::uint16_t shown_segment() {
  const int mode = video_call(0x0F00).al();
  return mode == 7 ? 0xB000 : 0xB800;
}

void make_standard_windows(Scheme scheme) {
  for (const auto& s : kStandardWindows) {
    std::uint8_t attr = s.colour;
    int col = s.col;
    if (scheme != Scheme::kColour) {
      attr = scheme == Scheme::kMono ? s.mono : s.bw;
      // The two schemes without colour centre on column 40 in place of 39 and have no shadow.
      if (col == 39) col = 40;
    }
    set_window(s.row, col, attr, 1, scheme == Scheme::kColour ? 1 : 0,
               s.title ? std::optional<std::string_view>(s.title) : std::nullopt);
  }
}

}  // namespace

const VideoState& video_state() { return state().video; }
const Viewport& viewport() { return state().view; }

// --- Set-up and shutdown ----------------------------------------------------------

void get_video() {
  VideoState& v = state().video;
  const std::uint8_t info = vm::peekb(0x40, 0x87);
  // Writing a blank and stepping back leaves the cursor on a cell in the attribute that normal
  // output uses; the next call reads that attribute for vrestore.
  rt::err().puts(" \b");
  v.old_attr = video_call(0x0800).ah();
  v.old_page = 0;
  // Waiting for retrace is assumed necessary until a monochrome adapter, EGA or VGA is found.
  v.snow_check = 1;
  v.video_mode = v.old_mode = video_call(0x0F00).al();
  v.old_shape = getcursor();
  v.cursor_end_line = v.old_shape & 0xFF;
  if (v.video_mode == 1 || v.video_mode == 3) {
    v.video_card = 'C', v.video_monitor = 'C', v.video_memory = 16, v.video_graphics = 6;
  } else if (v.video_mode == 7) {
    v.video_card = 'M', v.video_monitor = 'M', v.video_memory = 4, v.video_graphics = 0;
    v.snow_check = 0;
  } else {
    v.video_card = 'C', v.video_monitor = 'M', v.video_memory = 16, v.video_graphics = 6;
  }
  if (info & 0x08) return;  // no EGA or VGA is the active display
  // BH goes in as FFh, a value the function never returns, so a BIOS without it is recognised by
  // the unchanged register.
  const bios::Regs r = video_call(0x1200, 0xFF10);
  // The reply must also agree with the BIOS data byte: bit 1 for a monochrome monitor, bits 5 and
  // 6 for the memory size. Otherwise the values chosen from the mode stand.
  if (r.bh() == 0xFF || r.bh() != ((info >> 1) & 1) || r.bl() != ((info >> 5) & 3)) return;
  v.snow_check = 0;
  if (r.cl() < kSwitchSettingCount) {
    // Setting 9 uses entry 9 - 6 = 3: monitor H, graphics mode 16, text mode 3.
    const SwitchSetting& setting = kSwitchSettings[r.cl() % kSwitchSettings.size()];
    v.video_monitor = setting.monitor;
    v.video_graphics = setting.graphics;
    v.video_mode = setting.mode;
  }
  // BL counts blocks of 64K from zero, so 3 means 256K.
  v.video_memory = static_cast<std::uint16_t>((r.bl() + 1) * 64);
  // A VGA reads the graphics controller's bit mask back; an EGA cannot.
  ports::outp(0x3CE, 8);
  ports::outp(0x3CF, 1);
  ports::outp(0x3CE, 8);
  const std::uint8_t read_back = ports::inp(0x3CF);
  ports::outp(0x3CE, 8);
  // The bit mask must go back to FFh whatever was read, or later writes in graphics modes would
  // change only one bit of each byte.
  ports::outp(0x3CF, 0xFF);
  if (read_back == 1) {
    v.video_card = 'V';
    if (v.video_monitor != 'M') v.video_graphics = 18, v.video_mode = 3;
  } else {
    v.video_card = 'E';
  }
}

void vinit(std::optional<std::string_view> arg) {
  ScreenState& s = state();
  // Starting again discards all windows, saved screens and any pending scan code, so references
  // from window() must not be kept across this call.
  s = ScreenState{};
  vm::start_console();
  get_video();
  VideoState& v = s.video;
  if (arg) {
    std::string_view a = *arg;
    // One leading dash or slash is dropped, so "/mono", "-MONO" and "mono" mean the same.
    if (!a.empty() && (a.front() == '-' || a.front() == '/')) a.remove_prefix(1);
    if (iequals(a, "BW80") || iequals(a, "BW")) {
      v.force_bw = 1;
      v.video_mode = 2;
    } else if (iequals(a, "MONO")) {
      v.force_bw = 1;
      v.video_mode = 7;
    }
  }
  Scheme scheme = Scheme::kColour;
  if (v.video_mode == 7 || v.video_mode == 2) {
    v.force_bw = 1;
    v.video_seg = v.video_mode == 7 ? 0xB000 : 0xB800;
    v.cur_attr = 0x0F;
    scheme = v.video_mode == 7 ? Scheme::kMono : Scheme::kBw;
    // A scheme asked for on the command line may need the other text
    // buffer: switch the adapter so that the screen shows what is drawn.
    if (shown_segment() != v.video_seg) set_bios_mode(v.video_mode);
  } else {
    // The mode is set even if it is already active, which also clears the screen. Colour ends up
    // with video_mode 2, as black and white does, so the mode alone does not tell the two apart;
    // force_bw is set to 1 for the other schemes.
    set_bios_mode(2);
    v.video_seg = 0xB800;
    v.cur_attr = 0x1F;
    v.video_mode = 2;
  }
  make_standard_windows(scheme);
  s.initialised = true;
  def_window(0, 0, max_physical_row, max_physical_col);
}

void setup_screen() {
  VideoState& v = state().video;
  def_window(0, 0, 24, 79);
  if (v.force_bw) v.screen_attr = 0x0F;
  cls();
  set_attr(v.screen_attr);
  cls();
  box(0, 0, 24, 79, 4, 0x0F);
  move(1, 1);
  // The viewport ends up inside the border, so later clearing and scrolling leave the frame alone.
  def_window(1, 1, 23, 78);
}

void vrestore() {
  ScreenState& s = state();
  // Makes the call harmless when vinit never got to its end, since there is no recorded state to
  // put back.
  if (!s.initialised) return;
  VideoState& v = s.video;
  if (v.video_mode != v.old_mode) set_bios_mode(v.old_mode);
  // The old attribute must be current before cls, which fills the screen with it.
  set_attr(v.old_attr);
  def_window(0, 0, 24, 79);
  cls();
  v.video_mode = video_call(0x0F00).al();
  setcursor(v.old_shape);
}

// --- Windows -------------------------------------------------------------------

int set_window(int row, int col, std::uint8_t attr, int frame, int shadow,
               std::optional<std::string_view> title) {
  ScreenState& s = state();
  // The table holds nine windows and the standard ones take seven. A tenth ends the run, and no
  // handle is ever given back.
  if (s.window_count >= kMaxWindows) screen_fatal("Not enough memory: screen.set_window");
  const int handle = ++s.window_count;
  Window w;
  w.centre_row = static_cast<std::uint16_t>(row);
  w.centre_col = static_cast<std::uint16_t>(col);
  w.attr = attr;
  w.frame = static_cast<std::uint16_t>(frame);
  w.flags = AUTO_SIZE | ((shadow & 1) ? SHADOW : 0);
  if (title) w.title = std::string(*title);
  s.windows[handle] = std::move(w);
  return handle;
}

Window& window(int w) {
  ScreenState& s = state();
  // A handle that was never given out ends the run here, so callers may use the reference without
  // a check.
  if (w < 1 || w > s.window_count || !s.windows[w]) {
    screen_fatal("Internal Error - window " + std::to_string(w));
  }
  return *s.windows[w];
}

void window_move(int w, int row, int col) {
  Window& win = window(w);
  win.centre_row = static_cast<std::uint16_t>(row);
  win.centre_col = static_cast<std::uint16_t>(col);
}

int window_row(int w) { return window(w).centre_row; }
int window_col(int w) { return window(w).centre_col; }

void vwputs(int w, const char* format, std::va_list args) {
  std::string text = " ";
  if (format != nullptr) {
    // The buffer bounds the formatted text, and tabs are expanded only afterwards, so the
    // expansion cannot overflow it.
    char buf[kFormatLimit + 1];
    std::vsnprintf(buf, sizeof buf, format, args);  // longer text is cut
    text = buf;
  }
  text = expand_tabs(text);
  // tty_w is no window: its text goes straight to the cursor. It must be caught before window()
  // would reject it.
  if (w == tty_w) {
    sputs(text);
    return;
  }
  add_lines(window(w), text);
}

void wputs(int w, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  vwputs(w, format, args);
  va_end(args);
}

void wcls(int w) {
  Window& win = window(w);
  // The flag decides what is cleared: a shown window loses its cells on the screen but keeps its
  // lines, a hidden one loses its lines. put_window and remove_window both set or clear SHOWN
  // before calling this and depend on it.
  if (win.flags & SHOWN) {
    set_attr(win.attr);
    scr_scrup(0, win.top, win.left, win.bottom, win.right);
  } else {
    win.lines.clear();
    win.line_count = 0;
  }
  wmove(w, 0, 0);
}

void wmove(int w, int r, int c) {
  Window& win = window(w);
  // This only records a position in the window; the screen's cursor does not move.
  win.cur_row = static_cast<std::uint16_t>(win.top + r);
  win.cur_col = static_cast<std::uint16_t>(win.left + c);
}

int put_window(int w) {
  Window& win = window(w);
  if (win.flags & AUTO_SIZE) {
    if (win.line_count > kMaxShownLines) {
      screen_fatal("Diagnostic Error: unterminated array, put_window");
    }
    std::size_t width = 0;
    for (const auto& line : win.lines) width = std::max(width, line.size());
    // A title wider than the text widens the window. With centre column 39 and width 13 the half
    // is 6, so the window runs from 33 to 47, a blank column on either side of the text.
    if (win.title && win.title->size() > width) width = win.title->size();
    const int half = static_cast<int>(width / 2);
    win.left = static_cast<std::uint16_t>(std::max(win.centre_col - half, 1));
    win.right = static_cast<std::uint16_t>(win.left + width + 1);
    // Three lines centred on row 9 take rows 8..10. A window without lines still gets one row.
    win.top = static_cast<std::uint16_t>(std::max(win.centre_row - win.line_count / 2, 0));
    win.bottom = static_cast<std::uint16_t>(win.top + std::max<int>(win.line_count, 1) - 1);
  }
  const int s = (win.flags & SHADOW) ? 1 : 0;
  const bool framed = win.frame != kNoFrame;
  // The copy must be taken before anything below changes the attribute, cursor shape or viewport,
  // because scr_push records those as well. The area grows by the frame, and by one row and two
  // columns for the shadow.
  const int saved =
      framed ? scr_push(win.top - 1, win.left - 1, win.bottom + 1 + s, win.right + 1 + 2 * s)
             : scr_push(win.top, win.left - 1, win.bottom + s, win.right + 2 * s);
  if (saved == 0) {
    // An error message must still appear, so the error window goes up
    // without a saved copy (and its removal restores nothing).
    if (w != error_w) screen_fatal(scr_push_reason());
    win.flags |= kUnsaved;
  } else {
    win.flags &= static_cast<std::uint8_t>(~kUnsaved);
  }
  set_attr(win.attr);
  setcursor(win.cursor_shape);
  def_window(win.top, win.left, win.bottom, win.right);
  win.flags |= SHOWN;
  // Keeps room for the frame: top 2 puts it in row 1, and right 77 puts it in column 78.
  win.top = std::max<std::uint16_t>(win.top, 2);
  win.left = std::max<std::uint16_t>(win.left, 2);
  win.bottom = std::min<std::uint16_t>(win.bottom, 23);
  win.right = std::min<std::uint16_t>(win.right, 77);
  // Drawn first, as it only recolours cells. With these arguments it covers the row below the
  // frame and the two columns right of it.
  if (s) box(win.top - 2, win.left - 2, win.bottom + 2, win.right + 3, kShadowStyle, win.attr);
  wcls(w);
  if (framed) box(win.top - 1, win.left - 1, win.bottom + 1, win.right + 1, win.frame, win.attr);
  if (win.title) {
    const int length = static_cast<int>(win.title->size());
    // Centred on the top frame row: a window from 33 to 47 with a title of 7 starts it at 33 + (14
    // - 7) / 2 = 36.
    colors(win.top - 1, win.left + (win.right - win.left - length) / 2, *win.title, win.attr);
  }
  const std::size_t width = static_cast<std::size_t>(win.right - win.left);
  int drawn = 0;
  for (auto& line : win.lines) {
    // Cuts the stored line itself, not a copy, so the rest of the text is gone for later draws.
    if (line.size() > width) line.resize(width);
    colors(win.top + drawn, win.left + 1, line, win.attr);
    ++drawn;
  }
  return drawn;
}

void remove_window(int w) {
  Window& win = window(w);
  // Hidden before wcls, so that the text is dropped and the next wputs starts with an empty
  // window.
  win.flags &= static_cast<std::uint8_t>(~SHOWN);
  wcls(w);
  // Nothing was pushed for this window, so a pop would take the copy that belongs to another one.
  if (win.flags & kUnsaved) {
    win.flags &= static_cast<std::uint8_t>(~kUnsaved);
    return;
  }
  scr_pop();
}

// --- Screen and viewport ----------------------------------------------------------

int def_window(int top, int left, int bottom, int right) {
  bottom = std::min(bottom, max_physical_row);
  right = std::min(right, max_physical_col);
  // Edges in the wrong order leave the old viewport in force and give 0.
  if (bottom < top || right < left) return 0;
  state().view = Viewport{top, left, bottom, right};
  return 1;
}

void cls() {
  const Viewport& v = state().view;
  scr_scrup(0, v.min_row, v.min_col, v.max_row, v.max_col);
  move(v.min_row, v.min_col);
}

void scr_scrup(int n, int top, int left, int bottom, int right) {
  // BIOS function 06h scrolls up by n rows and fills the freed ones with the current attribute; n
  // = 0 blanks the whole rectangle.
  video_call(static_cast<std::uint16_t>(0x0600 | (n & 0xFF)),
             static_cast<std::uint16_t>(state().video.cur_attr << 8), row_col(top, left),
             row_col(bottom, right));
}

void move(int row, int col) { video_call(0x0200, 0, 0, row_col(row, col)); }

void getrowcol(int& row, int& col) {
  const bios::Regs r = video_call(0x0300);
  row = r.dh();
  col = r.dl();
}

int sputch(int ch) {
  const Viewport& v = state().view;
  int row = 0, col = 0;
  getrowcol(row, col);
  // The position is read from the BIOS each time, so the cursor may have been moved outside the
  // viewport. Left of it, output starts at the left column; right of it, on the next row.
  if (col < v.min_col) {
    col = v.min_col;
  } else if (col > v.max_col) {
    col = v.min_col;
    ++row;
  }
  switch (ch & 0xFF) {
    case 8:
      if (col > v.min_col) --col;
      move(row, col);
      write_char_at_cursor(' ', state().video.cur_attr);
      return ch;
    case 3:
      return ch;
    case 12:
      cls();
      return ch;
    case 9:
      // With no stop left on the row, a tab acts as a new line.
      if (kTab[col] == 0) {
        sputch('\r');
        sputch('\n');
      } else {
        move(row, kTab[col]);
      }
      return ch;
    case 7:
      bell();
      return ch;
    default:
      break;
  }
  // The bottom row scrolls before the character is written. In the viewport 1..23 by 1..78 a
  // letter due at row 23, column 78 appears at row 23, column 1, with the cursor behind it.
  if (row > v.max_row || (row == v.max_row && (col >= v.max_col || ch == '\n'))) {
    scr_scrup(1, v.min_row, v.min_col, v.max_row, v.max_col);
    if (ch == '\r') {
      move(v.max_row, v.min_col);
    } else if (ch == '\n') {
      move(v.max_row, col);
    } else {
      move(v.max_row, v.min_col);
      write_char_at_cursor(ch, state().video.cur_attr);
      move(v.max_row, v.min_col + 1);
    }
    return ch;
  }
  if (ch == '\r') {
    move(row, v.min_col);
  } else if (ch == '\n') {
    // A line feed keeps the column, which is why sputs follows each one with a carriage return.
    move(row + 1, col);
  } else {
    move(row, col);
    write_char_at_cursor(ch, state().video.cur_attr);
    move(row, col + 1);
  }
  return ch;
}

int sputs(std::string_view text) {
  int last = 0;
  for (char c : text) {
    last = sputch(static_cast<unsigned char>(c));
    if (c == '\n') sputch('\r');
  }
  return last;
}

void colors(int row, int col, std::string_view text, std::uint8_t attr) {
  if (text.size() > kColorsLimit) text = text.substr(0, kColorsLimit);
  if (on_screen(row, col)) {
    // Text is cut at the right screen edge and never wraps to the next row; the viewport plays no
    // part here.
    const std::size_t n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(kCols - col));
    std::vector<std::uint8_t> cells(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
      cells[2 * i] = static_cast<std::uint8_t>(text[i]);
      cells[2 * i + 1] = attr;
    }
    vpoke(state().video.video_seg, static_cast<std::uint16_t>(kRowOffset[row] + col * 2), cells,
          wait_retrace());
  }
  // The cursor moves by the length of the text, even when part or all of it fell outside the
  // screen.
  move(row, col + static_cast<int>(text.size()));
}

int vputch(int row, int col, int ch, std::uint8_t attr) {
  move(row, col);
  write_char_at_cursor(ch, attr);
  return ch;
}

void box(int top, int left, int bottom, int right, int style, std::uint8_t attr) {
  if (style == kShadowStyle) {
    // The shadow rewrites attributes only, so the characters beneath remain readable.
    for (int row = top + 2; row <= bottom - 1; ++row) {
      poke_attr(row, right - 1, 0x07);
      poke_attr(row, right, 0x07);
    }
    for (int col = left + 3; col <= right; ++col) poke_attr(bottom, col, 0x0F);
    return;
  }
  // A row needs at least two cells for its two corners.
  if (style < 0 || style > kShadowStyle || right - left < 1) return;
  const BoxStyle& b = kBoxStyles[style];
  const auto edge = [&](std::uint8_t first, std::uint8_t fill, std::uint8_t last) {
    std::string line(static_cast<std::size_t>(right - left + 1), static_cast<char>(fill));
    line.front() = static_cast<char>(first);
    line.back() = static_cast<char>(last);
    return line;
  };
  colors(top, left, edge(b.top_left, b.top, b.top_right), attr);
  for (int row = top + 1; row < bottom; ++row) {
    // vputch has no range check of its own, unlike colors, which draws the top and bottom rows.
    if (on_screen(row, left)) vputch(row, left, b.side, attr);
    if (on_screen(row, right)) vputch(row, right, b.side, attr);
  }
  colors(bottom, left, edge(b.bottom_left, b.bottom, b.bottom_right), attr);
}

int scr_push(int top, int left, int bottom, int right) {
  ScreenState& s = state();
  // A full stack is reported to the caller with 0 and a reason, not as a fatal error, so that
  // put_window can still show an error message.
  if (static_cast<int>(s.save_stack.size()) >= kSaveStackSize) {
    s.push_reason = "Not enough array storage for screen save";
    return 0;
  }
  SaveEntry e;
  e.view = s.view;
  // Only what lies on the screen is saved (a frame may reach past it).
  e.top = std::max(top, 0);
  e.left = std::max(left, 0);
  e.bottom = std::min(bottom, kRows - 1);
  e.right = std::min(right, kCols - 1);
  getrowcol(e.row, e.col);
  e.shape = getcursor();
  e.attr = s.video.cur_attr;
  // A rectangle wholly off the screen saves no cells but is still pushed, so each push keeps its
  // matching pop. Rows 4..18 by columns 29..51 take 15 * 46 = 690 bytes.
  if (e.top <= e.bottom && e.left <= e.right) {
    const std::size_t row_bytes = static_cast<std::size_t>(e.right - e.left + 1) * 2;
    e.cells.resize(row_bytes * static_cast<std::size_t>(e.bottom - e.top + 1));
    for (int row = e.top; row <= e.bottom; ++row) {
      vpeek(
          s.video.video_seg, static_cast<std::uint16_t>(kRowOffset[row] + e.left * 2),
          std::span(e.cells).subspan(static_cast<std::size_t>(row - e.top) * row_bytes, row_bytes),
          wait_retrace());
    }
  }
  s.save_stack.push_back(std::move(e));
  // The new depth is at least 1, so it cannot be confused with the 0 of a failure.
  return static_cast<int>(s.save_stack.size());
}

void scr_pop() {
  ScreenState& s = state();
  if (s.save_stack.empty()) screen_fatal("Internal Error - scr_pop");
  const SaveEntry e = std::move(s.save_stack.back());
  s.save_stack.pop_back();
  if (!e.cells.empty()) {
    const std::size_t row_bytes = static_cast<std::size_t>(e.right - e.left + 1) * 2;
    for (int row = e.top; row <= e.bottom; ++row) {
      vpoke(
          s.video.video_seg, static_cast<std::uint16_t>(kRowOffset[row] + e.left * 2),
          std::span(e.cells).subspan(static_cast<std::size_t>(row - e.top) * row_bytes, row_bytes),
          wait_retrace());
    }
  }
  // Comes after the cells, and also undoes the attribute and viewport that the window put in
  // force.
  move(e.row, e.col);
  setcursor(e.shape);
  s.video.cur_attr = e.attr;
  s.view = e.view;
}

const std::string& scr_push_reason() { return state().push_reason; }

int save_depth() { return static_cast<int>(state().save_stack.size()); }

std::uint8_t get_attr() { return state().video.cur_attr; }

std::uint8_t set_attr(std::uint8_t attr) {
  const std::uint8_t old = state().video.cur_attr;
  state().video.cur_attr = attr;
  return old;
}

std::uint16_t getcursor() { return video_call(0x0300).cx; }

void setcursor(std::uint16_t shape) { video_call(0x0100, 0, shape); }

void scr_nocur() { setcursor(kCursorHidden); }

void scr_blincur() {
  const int end = state().video.cursor_end_line & 0xFF;
  setcursor(static_cast<std::uint16_t>(((end - 1) & 0xFF) << 8 | end));
}

void scr_blockcur() { setcursor(static_cast<std::uint16_t>(state().video.cursor_end_line & 0xFF)); }

// --- Keyboard and sound -------------------------------------------------------------

int sgetch() {
  ScreenState& s = state();
  // Hands out the second half of an extended key without touching the BIOS. A caller that ignores
  // a 0 result will get the scan code as its next key.
  if (s.pending_scan != 0) {
    const int scan = s.pending_scan;
    s.pending_scan = 0;
    return scan;
  }
  for (;;) {
    bios::Regs r;
    r.ax = 0x0000;
    bios::int86(0x16, r);
    // This key never reaches the caller: the message is shown and the wait starts again.
    if (r.ax == kStoredMessageKey) {
      show_stored_message();
      continue;
    }
    if (r.al() == 0) {
      s.pending_scan = r.ah();
      return 0;
    }
    return r.al();
  }
}

void bell() { rt::out().puts("\a"); }

void screen_fatal(std::string_view message) {
  // The ending is recorded before the wait for a key. The message goes to the error stream and not
  // to a window, because the window code may be what failed.
  result::end(result::Ending::kError, std::string(message));
  rt::Stream& err = rt::err();
  err.puts("\n");
  err.puts(message);
  err.puts("\n");
  err.puts("Press any key to continue ...");
  sgetch();
  end_run();
}

}  // namespace console
