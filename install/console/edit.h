// The single-line text editor every typed answer goes through: a field of
// fixed width that scrolls over a longer text, insert and overwrite mode,
// character classes, and the keys of a PC line editor.
#pragma once

#include <cstdint>
#include <string>

namespace console {

// Character classes (`kind`): what may be typed besides Enter and Backspace.
inline constexpr int kAnyText = 0, kDigits = 1, kPathChars = 2, kAlphaNumeric = 3, kLetters = 4,
                     kHexDigits = 5, kPathNoColon = 6;

// Edits `buffer` in place in a field of `width` columns starting at column
// col + 1 of `row`, at most `max_length` characters of class `kind`. Gives
// the key that ended editing: 13 (Enter), 72 (Up) or 80 (Down).
int edit(int row, int col, int max_length, int fill, std::string& buffer, int kind,
         std::uint8_t attr, int width);

// 1 when `ch` may stand in a path (letters, digits and : $ & # @ ! % ' ` ( )
// - { } _ / \ .), else 0.
int ispath(int ch);

// Insert mode, shared by all edits: 1 inserting (the start), 0 overwriting.
int& insert_mode();

}  // namespace console
