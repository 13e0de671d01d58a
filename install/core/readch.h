// The script source reader: buffers the open script, removes comments,
// keeps a pushback stack, counts lines and tracks the start of a line, and
// tells the file position of the next character. Also a plain line reader
// for small files. Not the tokenizer (getoken.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

inline constexpr int kEndOfInput = -1;
inline constexpr std::size_t kReadBuffer = 1024;
inline constexpr std::size_t kPushbackSlots = 3000;
inline constexpr std::size_t kPeekBuffer = 512;

// The reader's globals that other modules read and set. `script_line` is
// the line of the next character to be read: a line feed pushed back is
// taken off it again, so every line of the file counts once.
std::uint32_t& script_line();
std::int32_t& max_script();
int& startofline();

// Start-up state (set by `init` before the script is first opened).
void init_readch();
// Empties the read buffer and the pushback stack, sets `script_line` to 0
// and `max_script` to 7FFFFFFFh. Used after every seek in the script.
void clr_readch();

// The next character (0-255) or -1 at the end of input; a non-zero
// `comment` removes comments.
int readch(int handle, int comment);
// Pushes a value back (last in, first out) and returns it.
int unreadch(int value);
// Pushes a string back so that it reads again in its own order.
void unreadstr(std::string_view text);
int peekch(int handle);
// Consumes white space and comments; leaves the next character pushed back.
int skip_white(int handle);
// The next character that is not white space, consuming nothing.
int peek_next(int handle);
// File position of the next character that will be read.
std::int32_t get_pos(int handle);
// Reads one line of a plain file byte by byte (at most `count` bytes, the
// line feed not stored); returns the number stored. `buffer` is left as it
// was when nothing could be read.
int readstr(std::string& buffer, int count, int handle);

// Standard character classes of the script.
bool is_white(int c);
bool is_letter(int c);
bool is_digit(int c);
