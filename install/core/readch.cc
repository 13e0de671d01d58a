#include "install/core/readch.h"

#include <algorithm>
#include <array>
#include <span>

#include "install/console/dosprob.h"
#include "install/console/prompts.h"
#include "install/console/screen.h"
#include "install/core/bye.h"
#include "install/core/emem.h"
#include "install/core/error.h"
#include "platform/dos.h"

using console::dosprob;
using console::error_w;
using console::put_error;
using console::put_retry;
using console::retry_w;
using console::wputs;

namespace {

constexpr int kCtrlZ = 0x1A;
// On the pushback stack, the carriage return the reader makes up after a
// line feed carries this mark: it is no byte of the file, so positions do
// not count it.
constexpr int kMadeUp = 0x100;
// How many delivered characters are remembered, to tell whether a value
// pushed back is one the reader made up (as many as can be pushed back).
constexpr std::size_t kHistory = kPushbackSlots;

int plain(int value) { return value >= kMadeUp ? value - kMadeUp : value; }

struct ReaderState {
  std::span<std::uint8_t> buffer;  // the read buffer
  std::int16_t sentinel = 0;       // valid bytes in it
  std::int16_t input_index = 0;    // next unread byte
  std::span<std::int16_t> stack;   // the pushback stack
  std::int16_t pushed_back = 0;
  std::uint32_t script_line = 1;
  int startofline = 1;
  std::int32_t max_script = 0x7FFFFFF;
  std::span<char> peek;
  // The last characters `readch` delivered, most recent last (with their
  // mark); a value pushed back takes its mark from here.
  std::array<std::int16_t, kHistory> delivered{};  // a ring
  std::size_t delivered_next = 0, delivered_count = 0;
};

ReaderState& state() {
  static ReaderState s;
  return s;
}

void ensure_stack() {
  if (state().stack.empty()) ememcalloc(state().stack, kPushbackSlots, 2, "readch");
}

// Lines are counted as `readch` delivers their line feeds, and a line feed
// pushed back is taken off the count again, so that `script_line` is the
// line of the next character to be read and every line counts once.
void push(int value, bool delivered, const char* overflow) {
  ensure_stack();
  auto& s = state();
  if (delivered && value == '\n' && s.script_line > 0) --s.script_line;
  s.stack[static_cast<std::size_t>(s.pushed_back)] = static_cast<std::int16_t>(value);
  if (static_cast<std::size_t>(++s.pushed_back) >= kPushbackSlots) error("%s", overflow);
}

// Remembers a character `readch` delivers (with its mark).
void remember(int value) {
  auto& s = state();
  s.delivered[s.delivered_next] = static_cast<std::int16_t>(value);
  s.delivered_next = (s.delivered_next + 1) % kHistory;
  s.delivered_count = std::min(s.delivered_count + 1, kHistory);
}

// A value a caller pushes back is the character last delivered, when it
// is that one: it keeps the mark it was delivered with.
int marked(int value) {
  auto& s = state();
  if (s.delivered_count == 0) return value;
  const std::size_t last = (s.delivered_next + kHistory - 1) % kHistory;
  if (plain(s.delivered[last]) != value) return value;
  s.delivered_next = last;
  --s.delivered_count;
  return s.delivered[last];
}

constexpr const char* kUnreadch = "Internal error: Unread too many characters in unreadch()";
constexpr const char* kUnreadstr = "Internal error: unread too many characters in unreadstr()";

// Reads the next fill of the buffer, offering a retry while the read fails.
void refill(int handle) {
  auto& s = state();
  if (s.buffer.empty()) ememcalloc(s.buffer, kReadBuffer, 1, "readch");
  const auto want = static_cast<std::size_t>(
      std::min<std::int32_t>(static_cast<std::int32_t>(kReadBuffer), s.max_script));
  for (;;) {
    auto r = dos::read(handle, s.buffer.first(want));
    if (r.ok()) {
      s.sentinel = static_cast<std::int16_t>(r.value);
      s.input_index = 0;
      return;
    }
    if (const auto text = dosprob()) wputs(retry_w, "%s", text->c_str());
    wputs(retry_w, "Unable to access disk drive.");
    wputs(retry_w, nullptr);
    wputs(retry_w, "If you have removed or replaced the disk in this drive");
    wputs(retry_w, "when this operation was started, then please replace it.");
    wputs(retry_w, "Also, please make sure the disk drive door is shut.");
    wputs(retry_w, nullptr);
    put_retry(retry_w);
  }
}

int read_byte(int handle) {
  auto& s = state();
  int value = kEndOfInput;
  if (s.pushed_back > 0) {
    --s.pushed_back;
    value = s.stack[static_cast<std::size_t>(s.pushed_back)];
  } else {
    if (s.input_index >= s.sentinel) {
      if (s.max_script <= 0) return kEndOfInput;
      refill(handle);
      if (s.sentinel == 0) return kEndOfInput;
    }
    value = s.buffer[static_cast<std::size_t>(s.input_index++)];
    --s.max_script;
  }
  if (s.input_index >= s.sentinel && value == kCtrlZ) value = kEndOfInput;
  return value;
}

// Skips a block comment whose opening slash and asterisk have been read.
void skip_comment(int handle) {
  const std::uint32_t start = state().script_line;
  int last = 0;
  for (;;) {
    const int c = read_byte(handle);
    if (c == kEndOfInput) {
      catch_diagnostic("a comment beginning on line " + std::to_string(start) +
                       " swallowed the entire script file");
      wputs(error_w, "A comment beginning on line %lu", static_cast<unsigned long>(start));
      wputs(error_w, "swallowed the entire script file.");
      console::put_fatal(error_w);
      bye();
    }
    if (c == '\n') ++state().script_line;
    if (last == '*' && c == '/') return;
    last = c;
  }
}

}  // namespace

bool is_white(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_letter(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }

std::uint32_t& script_line() { return state().script_line; }
std::int32_t& max_script() { return state().max_script; }
int& startofline() { return state().startofline; }

void init_readch() {
  auto& s = state();
  s = ReaderState{};  // buffers are allocated again on first use
}

void clr_readch() {
  auto& s = state();
  s.sentinel = s.input_index = s.pushed_back = 0;
  s.delivered_count = 0;
  s.script_line = 0;
  s.max_script = 0x7FFFFFFF;
}

namespace {

// The next character, marked when it is the carriage return the reader
// made up after a line feed.
int next_char(int handle, int comment) {
  auto& s = state();
  const int raw = read_byte(handle);
  if (raw == kEndOfInput) return kEndOfInput;
  int c = plain(raw);
  if (c == '\r' || c == '\n') {
    s.startofline = 1;
    if (c == '\n') ++s.script_line;
  } else if (!is_letter(c) && !is_digit(c)) {
    s.startofline = 0;
  }
  if (comment != 0 && c == '/') {
    int next = read_byte(handle);
    if (next == '*') {
      skip_comment(handle);
      return ' ';
    }
    if (next != '/') {
      push(next, false, kUnreadch);
      return '/';
    }
    do {
      next = read_byte(handle);
    } while (next != '\n' && next != kEndOfInput);
    s.startofline = 1;
    ++s.script_line;
    c = next;
    if (c == kEndOfInput) return kEndOfInput;
  }
  if (c == '\n') push(kMadeUp + '\r', false, kUnreadch);
  return c == '\n' ? c : raw;
}

}  // namespace

int readch(int handle, int comment) {
  ensure_stack();
  const int c = next_char(handle, comment);
  remember(c);
  return plain(c);
}

int unreadch(int value) {
  push(marked(value), true, kUnreadch);
  return value;
}

void unreadstr(std::string_view text) {
  for (auto it = text.rbegin(); it != text.rend(); ++it) {
    push(marked(static_cast<std::uint8_t>(*it)), true, kUnreadstr);
  }
}

int peekch(int handle) { return unreadch(readch(handle, 1)); }

int skip_white(int handle) {
  for (;;) {
    const int c = readch(handle, 1);
    if (is_white(c)) continue;
    if (c == '/' && peekch(handle) == '*') {
      readch(handle, 1);
      skip_comment(handle);
      continue;
    }
    return unreadch(c);
  }
}

int peek_next(int handle) {
  auto& s = state();
  if (s.peek.empty()) ememcalloc(s.peek, kPeekBuffer, 1, "peek_next");
  std::size_t n = 0;
  int c = kEndOfInput;
  for (;;) {
    c = readch(handle, 1);
    if (c == kEndOfInput) break;
    if (c == '/' && peekch(handle) == '*') {
      readch(handle, 1);
      skip_comment(handle);
      continue;
    }
    s.peek[n++] = static_cast<char>(c);
    if (!is_white(c) || n >= kPeekBuffer - 1) break;
  }
  unreadstr(std::string_view(s.peek.data(), n));
  return c;
}

// The file offset of the next byte of the file that will be read: the
// values on the pushback stack that are no bytes of the file (the carriage
// return made up after a line feed, the end of input) are not counted, so
// a position saved in a script with bare line feeds is not one byte early.
std::int32_t get_pos(int handle) {
  auto& s = state();
  auto pos = dos::seek(handle, 0, 1);
  std::int32_t file_bytes = 0;
  for (std::size_t i = 0; i < static_cast<std::size_t>(s.pushed_back); ++i) {
    file_bytes += s.stack[i] >= 0 && s.stack[i] < kMadeUp;
  }
  return static_cast<std::int32_t>(pos.value) - (s.sentinel - s.input_index) - file_bytes;
}

int readstr(std::string& buffer, int count, int handle) {
  std::uint8_t byte = 0;
  auto r = dos::read(handle, std::span<std::uint8_t>(&byte, 1));
  if (!r.ok() || r.value == 0) return 0;
  std::string line;
  for (;;) {
    if (byte == '\n' || static_cast<int>(line.size()) >= count) break;
    line.push_back(static_cast<char>(byte));
    if (static_cast<int>(line.size()) >= count) break;
    r = dos::read(handle, std::span<std::uint8_t>(&byte, 1));
    if (!r.ok() || r.value == 0) break;
  }
  buffer = line;
  return static_cast<int>(line.size());
}
