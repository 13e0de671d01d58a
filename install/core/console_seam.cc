// SEAM, to be removed when the console is merged (see console_seam.h).
#include "install/core/console_seam.h"

#include <array>
#include <cstdarg>
#include <cstdio>

#include "install/core/main.h"
#include "platform/runtime.h"

namespace console {

// Each handle is an index into `texts`, so its value must stay within 0 to 7; 0 belongs to the
// teletype path.
int error_w = 1, exit_w = 2, message_w = 3, yes_w = 4, retry_w = 5;
std::uint8_t force_bw = 0;

namespace {

std::array<std::string, 8> texts;
std::string last_shown;
std::function<void()> on_prompt;
SeamMenu last_menu;
std::string tty;

// The text is copied to `last_shown` before the slot is cleared, so a test can still read it while
// the next wputs starts with an empty window. The hook runs last and may look at the text already.
// The fixed 0 is the answer of all four put_ functions.
int show(int w) {
  last_shown = texts[static_cast<std::size_t>(w)];
  rt::err().puts(last_shown);
  texts[static_cast<std::size_t>(w)].clear();
  if (on_prompt) on_prompt();
  return 0;
}

}  // namespace

const std::string& seam_last_shown() { return last_shown; }
void seam_on_prompt(std::function<void()> fn) { on_prompt = std::move(fn); }
const SeamMenu& seam_last_menu() { return last_menu; }
std::string& seam_tty() { return tty; }

// A line longer than 199 characters is cut to fit `buf`, and a null format gives a single space.
// Window text gains a line feed for each call; teletype text is added as it is.
void wputs(int w, const char* format, ...) {
  char buf[200];
  std::va_list args;
  va_start(args, format);
  std::vsnprintf(buf, sizeof buf, format == nullptr ? " " : format, args);
  va_end(args);
  if (w == tty_w) {
    tty += buf;
    return;
  }
  texts[static_cast<std::size_t>(w)] += std::string(buf) + "\n";
}

void wcls(int w) { texts[static_cast<std::size_t>(w)].clear(); }
int put_error(int w) { return show(w); }
int put_message(int w) { return show(w); }
int put_retry(int w) { return show(w); }
int put_yes(int w) { return show(w); }
void say_bye() { ::bye(); }
const char* dosprob(std::uint16_t* flags) {
  if (flags) *flags = 0;
  return nullptr;
}
vm::HardAction handler(int, std::uint16_t, std::uint16_t, std::uint16_t) { return rt::hardretn(2); }
void vinit(const char*) {}
void vrestore() {}
void setup_screen() {}
void cls() {}
int sputch(int ch) {
  tty.push_back(static_cast<char>(ch));
  return ch;
}
void pause() {}
void r_pause() {}
// 27 is the Esc character, so a caller waiting for a key gets Esc at once.
int sgetch() { return 27; }
void bell() {}
std::uint8_t get_attr() { return 0x1F; }
int scr_push(int, int, int, int) { return 1; }
void scr_pop() {}
const std::string& scr_push_reason() { return last_shown; }
std::uint16_t getcursor() { return 0x0607; }
void setcursor(std::uint16_t) {}
void getrowcol(int& row, int& col) { row = col = 0; }
void colors(int, int, const char* text, std::uint8_t) { rt::err().puts(text); }
void move(int, int) {}
void scr_nocur() {}
// No keyboard yet: nothing can be chosen.
int select_m(std::vector<std::string>& items, int, int, int bottom, int, int, int current, int) {
  // The entries are copied, so a test can read them after the caller's vector has changed or gone.
  last_menu = {items, current, bottom};
  return -1;
}
void signal_break(void (*)(int)) {}

}  // namespace console
