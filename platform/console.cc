/*
 * Ties a program's text output, line input and waits for keys to one front end, held with the log
 * and the half-read input in a single shared state. Output is copied to the log, passes the
 * escape-sequence filter and reaches the screen through int 10h; input is built into lines from
 * int 16h and handed out a byte at a time. start_console must succeed before the machine's console
 * hooks point here, and stop_console takes them away again. The key waits and polls also enforce
 * the time limit, by an exception that ends the run.
 */
#include "platform/console.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "platform/bios.h"
#include "platform/frontend.h"
#include "platform/result.h"
#include "platform/runtime.h"
#include "platform/screenshot.h"
#include "platform/video.h"

namespace vm {
namespace {

struct ConsoleState {
  std::unique_ptr<frontend::FrontEnd> front_end;
  std::ofstream log;
  std::string input;   // a line typed for DOS standard input, not yet read
  std::string escape;  // an ANSI escape sequence being read
  // Set while the front end is being made, so that a nested start_console returns at once instead
  // of making a second one.
  bool starting = false;
  bool handoff_registered = false;
  std::string last_screen_ending;  // of the last screen written
};

ConsoleState& state() {
  static ConsoleState s;
  return s;
}

void teletype(char c) {
  bios::Regs r;
  r.ax = static_cast<std::uint16_t>(0x0E00 | static_cast<std::uint8_t>(c));
  bios::int86(0x10, r);
}

// An ANSI console driver, when the profile has one, takes escape sequences
// out of the text: "ESC [ row ; col H" (or f) puts the cursor there (from
// 1, 1); any other sequence is swallowed.
bool ansi_driver_takes(char c) {
  // The unfinished sequence is kept in the shared state, so one split over several writes is still
  // recognised. ESC [5;10H gives row 5 and column 10, and so DX = 0409h, counted from 0.
  auto& s = state();
  if (!machine().profile.ansi_driver) return false;
  if (s.escape.empty()) {
    if (c != '\x1b') return false;
    s.escape.push_back(c);
    return true;
  }
  s.escape.push_back(c);
  if (s.escape.size() == 2) {
    if (c != '[') s.escape.clear();
    return true;
  }
  if ((c >= '0' && c <= '9') || c == ';') return true;
  if (c == 'H' || c == 'f') {
    int row = 0, col = 0;
    // Skips the ESC and the bracket. Numbers left out stay 0 and are raised to 0 after the
    // subtraction, so a bare ESC [H goes to the top left corner.
    std::sscanf(s.escape.c_str() + 2, "%d;%d", &row, &col);
    bios::Regs r;
    r.ax = 0x0200;
    r.dx = static_cast<std::uint16_t>(std::max(row - 1, 0) << 8 | std::max(col - 1, 0));
    bios::int86(0x10, r);
  }
  s.escape.clear();
  return true;
}

// DOS standard output and error: the characters at the cursor, as DOS
// writes them through the BIOS teletype.
void console_write(std::string_view text) {
  // Logged before the filter, so the log keeps escape sequences that the screen never shows.
  log_output(text);
  for (char c : text) {
    if (!ansi_driver_takes(c)) teletype(c);
  }
}

std::uint16_t read_key() {
  bios::Regs r;
  r.ax = 0x0000;
  bios::int86(0x16, r);
  return r.ax;
}

// DOS standard input from the keyboard: a line with echo and backspace,
// given back with CR LF; Ctrl-Z ends the input.
int console_read() {
  auto& s = state();
  if (s.input.empty()) {
    std::string line;
    for (;;) {
      // Only the character byte counts; a key whose low byte is 0 matches none of the tests below
      // and is ignored.
      const int c = read_key() & 0xFF;
      if (c == '\r') {
        console_write("\r\n");
        s.input = line + "\r\n";
        break;
      }
      if (c == 0x1A) {
        // The line ends without CR LF and without an echo; the reader gets the 1Ah itself after
        // what was typed before it.
        s.input = line + "\x1A";
        break;
      }
      if (c == 8) {
        if (!line.empty()) {
          line.pop_back();
          console_write("\b \b");
        }
        continue;
      }
      if (c >= 0x20 || c == '\t') {
        line += static_cast<char>(c);
        console_write(std::string(1, static_cast<char>(c)));
      }
    }
  }
  // Through an unsigned byte, so characters from 80h up come back as 128 to 255 and not as
  // negative numbers.
  const int c = static_cast<std::uint8_t>(s.input.front());
  s.input.erase(0, 1);
  return c;
}

}  // namespace

bool open_log(const std::string& file) {
  auto& log = state().log;
  log.close();
  // close() on a log that was not open sets the stream's fail bit; this drops it before the new
  // open.
  log.clear();
  log.open(file, std::ios::binary | std::ios::trunc);
  return log.is_open();
}

void log_output(std::string_view text) {
  auto& log = state().log;
  if (!log.is_open()) return;
  log.write(text.data(), static_cast<std::streamsize>(text.size()));
  log.flush();
}

void start_console() {
  auto& s = state();
  if (s.front_end || s.starting) return;
  s.starting = true;
  const FrontEndOptions& options = machine().front_end;
  const bool headless = options.keys_given || !::isatty(0) || !::isatty(1);
  try {
    s.front_end = headless ? frontend::make_headless(options) : frontend::make_terminal(options);
  } catch (const frontend::StartError& e) {
    s.starting = false;
    std::fprintf(stderr, "%s\n", e.message.c_str());
    result::end(result::Ending::kError, e.message);
    rt::exit(2);
  }
  s.starting = false;
  machine().console_out = console_write;
  machine().console_in = console_read;
  // The console can be started again after a stop, but the handoff pair is added only once. Its
  // callbacks look the front end up on each call and do nothing while there is none.
  if (!s.handoff_registered) {
    s.handoff_registered = true;
    machine().handoffs.push_back(HostHandoff{[] {
                                               if (state().front_end) state().front_end->suspend();
                                             },
                                             [] {
                                               if (state().front_end) state().front_end->resume();
                                             }});
  }
  rt::atexit(stop_console);
}

void stop_console() {
  auto& s = state();
  if (!s.front_end) return;
  s.front_end.reset();
  // The unread rest of a typed line is dropped, so a later start begins with a fresh line.
  s.input.clear();
  machine().console_out = nullptr;
  machine().console_in = nullptr;
}

bool console_running() { return state().front_end != nullptr; }

void write_last_screen(const std::string& ending) {
  auto& s = state();
  // Compares with the latest ending only: the same one twice in a row is written once, but a
  // different one in between lets it be written again.
  if (s.last_screen_ending == ending) return;
  s.last_screen_ending = ending;
  if (s.front_end) {
    s.front_end->run_ended(ending);
    return;
  }
  // The run never waited for a key: its one screen is the last.
  const FrontEndOptions& options = machine().front_end;
  try {
    frontend::Transcript transcript(options.screens_file);
    transcript.write(frontend::screen_dump(1, frontend::ended_words(ending)));
  } catch (const frontend::StartError& e) {
    std::fprintf(stderr, "%s\n", e.message.c_str());
  }
  screenshot::Writer(options.screenshot_dir).take(ending);
}

namespace frontend {

std::string ended_words(const std::string& ending) { return "the run ended: " + ending; }

std::string screen_dump(int number, const std::string& what) {
  return "=== screen " + std::to_string(number) + ", " + what + "\n" + video::screen_text();
}

Transcript::Transcript(const std::string& file) {
  // With no file name the stream stays closed, and write() then does nothing.
  if (file.empty()) return;
  out_.open(file, std::ios::binary | std::ios::trunc);
  if (!out_) throw StartError{"--screens " + file + ": cannot be written"};
}

void Transcript::write(const std::string& dump) {
  if (!out_.is_open()) return;
  out_ << dump;
  out_.flush();
}

// When the process started: --timeout counts from here.
const std::chrono::steady_clock::time_point kStarted = std::chrono::steady_clock::now();

bool time_is_up() {
  using Clock = std::chrono::steady_clock;
  const double limit = machine().front_end.timeout_seconds;
  // A limit of 0 or less means no limit. The steady clock keeps changes to the system time from
  // shortening or stretching it.
  return limit > 0 && Clock::now() - kStarted >= std::chrono::duration<double>(limit);
}

void check_time() {
  if (!time_is_up()) return;
  // The result is recorded before the front end is told; the throw comes last, so a caller never
  // goes on once the time is up.
  result::end(result::Ending::kTimeout);
  if (state().front_end) state().front_end->time_up();
  std::fputs("the time --timeout gives is up\n", stderr);
  throw rt::ExitRequest{kRunEnded};
}

std::vector<keyscript::Item> wait_for_keys() {
  // Comes first because wait() below is called without a null check.
  start_console();
  rt::end_if_signalled();
  check_time();
  return state().front_end->wait();
}

std::vector<keyscript::Item> poll_keys() {
  rt::end_if_signalled();
  check_time();
  // Polling does not start the console; with no front end the answer is simply no keys.
  return state().front_end ? state().front_end->poll() : std::vector<keyscript::Item>{};
}

void show_if_due() {
  if (state().front_end) state().front_end->show_if_due();
}

void beep() {
  if (state().front_end) state().front_end->beep();
}

}  // namespace frontend
}  // namespace vm
