/*
 * Puts questions and notices in the standard windows and waits for the keys that answer them. The
 * usual path is to add text with wputs, show the window, read keys and remove the window, which
 * restores the screen and empties the text. Answers that end the run go through say_bye, which
 * never returns, so the code after such a call needs no branch for it.
 */
#include "install/console/prompts.h"

#include <algorithm>
#include <cctype>

#include "install/console/edit.h"
#include "install/console/ending.h"
#include "install/console/screen.h"
#include "platform/bios.h"
#include "platform/result.h"

namespace console {
namespace {

constexpr int kEsc = kEscKey;
constexpr std::size_t kPromptWidth = 40;

void show(int w) {
  window(w).flags |= SHOWN;
  put_window(w);
}

// The window's text, its lines joined by line ends.
std::string text_of(int w) {
  std::string text;
  for (const std::string& line : window(w).lines) text += (text.empty() ? "" : "\n") + line;
  return text;
}

// One key read whole: an extended key's scan code is read too.
int any_key() {
  const int c = sgetch();
  if (c == 0) sgetch();
  return c;
}

// Places the window one row below the cursor, clamped to rows 3..22 and centre columns 22..57. A
// cursor at row 24, column 0 gives centre 22, 22.
void pause_with(const char* text) {
  int row = 0, col = 0;
  getrowcol(row, col);
  window_move(pause_w, std::clamp(row + 1, 3, 22), std::clamp(col, 22, 57));
  wputs(pause_w, "%s", text);
  show(pause_w);
  any_key();
  remove_window(pause_w);
}

}  // namespace

bool key_waiting() {
  // BIOS function 1 of interrupt 16h only looks: it sets the zero flag when no key waits and
  // leaves a waiting key in the buffer.
  bios::Regs r;
  r.ax = 0x0100;
  bios::int86(0x16, r);
  return !r.zflag;
}

int put_message(int w) {
  Window& win = window(w);
  std::optional<std::string> title;
  // The title is taken out before the window is sized and put back after removal, so later users
  // of the error window still get it.
  if (w == error_w) std::swap(title, win.title);
  show(w);
  int key = sgetch();
  if (key == 0) key = 256 + sgetch();
  remove_window(w);
  if (w == error_w) std::swap(title, window(w).title);
  return key;
}

void put_disk_request(int w) {
  if (put_message(w) == kEsc) say_bye();
}

void pause() { pause_with("Press any key to continue ... "); }

void r_pause() { pause_with("Press any key to exit to the operating system ... "); }

void put_fatal(int w) {
  // The text must be read first: put_error adds its own key line and then empties the window.
  result::end(result::Ending::kError, text_of(w));
  put_error(w);
}

void put_error(int w) {
  wputs(w, "Press the [Esc] key...");
  show(w);
  while (any_key() != kEsc) bell();
  remove_window(w);
}

void put_retry(int w) {
  wputs(w, "Do you want to Retry or Abort (R/A)?");
  show(w);
  for (;;) {
    const int c = std::toupper(any_key());
    if (c == 'R') break;
    if (c == 'A' || c == kEsc) say_bye();
    bell();
  }
  remove_window(w);
}

int put_yes(int w) {
  // Kept for the result record, since remove_window discards the lines.
  const std::string question = text_of(w);
  show(w);
  int answer = -1;
  while (answer < 0) {
    const int c = sgetch();
    if (c == 0) {
      // The scan code is thrown away so that it cannot pass for a Y or N.
      sgetch();
      continue;
    }
    if (c == kEsc) say_bye();
    if (std::toupper(c) == 'Y') answer = 1;
    if (std::toupper(c) == 'N') answer = 0;
  }
  remove_window(w);
  result::answer({"yes-no", question, answer != 0 ? "yes" : "no", {}});
  return answer;
}

int test_abort() {
  if (!key_waiting()) return 0;
  if (any_key() == kEsc) {
    wputs(yes_w, "Do you wish to abort the installation (Y/N)?");
    if (put_yes(yes_w)) say_bye();
  }
  return 0;
}

void say_bye() {
  result::end(result::Ending::kEscape);
  // Drops text left in the window, so the notice holds just its two lines.
  wcls(exit_w);
  wputs(exit_w, "Execution terminated.");
  wputs(exit_w, "Press any key to return to the operating system ...");
  show(exit_w);
  any_key();
  remove_window(exit_w);
  end_run();
}

int put_prompt(std::string& prompt, std::string& buffer, int max_length, int kind) {
  if (prompt.size() > static_cast<std::size_t>(kLineWidth)) prompt.resize(kLineWidth);
  std::size_t width = std::max(kPromptWidth, prompt.size());
  if (buffer.size() > width) width = std::min<std::size_t>(buffer.size(), kLineWidth);
  Window& win = window(prompt_w);
  const int row = std::clamp<int>(win.centre_row, 3, 21) + 1;
  int left = std::max(win.centre_col - 30, 3);
  int right = left + static_cast<int>(width);
  // The window slides left to end at column 75. Centre column 70 gives 40..80, which becomes
  // 35..75.
  if (right > 75) {
    left = std::max(left - (right - 75), 3);
    right = 75;
  }
  win.top = win.bottom = static_cast<std::uint16_t>(row);
  win.left = static_cast<std::uint16_t>(left);
  win.right = static_cast<std::uint16_t>(right);
  win.title = prompt;
  // Without this put_window would work out its own edges from the text.
  win.flags &= static_cast<std::uint8_t>(~AUTO_SIZE);
  show(prompt_w);
  // The edges are read again because put_window may have clamped them.
  const Window& shown = window(prompt_w);
  const int key = edit(shown.top, shown.left + 1, max_length, ' ', buffer, kind, shown.attr,
                       shown.right - shown.left - 3);
  remove_window(prompt_w);
  return key & 0xFF;
}

}  // namespace console
