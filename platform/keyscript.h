// Key scripts: keys written as plain text, with names in braces for the keys
// that are not characters and commands that change the media in a drive.
// The headless front end reads its keys from one; the terminal front end
// can record the keys typed as one.
//
//   text         each character is the key that types it (UTF-8, mapped to
//                code page 437); "{{" is a "{"; line breaks are not keys
//   {Enter} {Esc} {Tab} {Backspace} {Space} {Up} {Down} {Left} {Right}
//   {Home} {End} {PgUp} {PgDn} {Ins} {Del} {F1}..{F12} {Shift+Tab}
//   {Ctrl+Left} {Ctrl+Right} {Ctrl+Home} {Ctrl+End} {Ctrl+PgUp} {Ctrl+PgDn}
//   {Alt+A}..{Alt+Z}  {Ctrl+A}..{Ctrl+Z} ({Ctrl+C} is the break key)
//   {Key 1700}   any BIOS key word, in hexadecimal
//   {swap A}     the next medium of removable drive A (after the last: the first)
//   {media A 2}  the second medium of drive A (counted from 1)
// Names are matched without regard to case.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace keyscript {

// BIOS key words of the keys programs compare against.
inline constexpr std::uint16_t kEnter = 0x1C0D, kEsc = 0x011B, kTab = 0x0F09, kBackspace = 0x0E08,
                               kUp = 0x4800, kDown = 0x5000, kLeft = 0x4B00, kRight = 0x4D00,
                               kHome = 0x4700, kEnd = 0x4F00, kPgUp = 0x4900, kPgDn = 0x5100,
                               kIns = 0x5200, kDel = 0x5300, kF1 = 0x3B00, kCtrlLeft = 0x7300,
                               kCtrlRight = 0x7400, kCtrlHome = 0x7700, kCtrlEnd = 0x7500,
                               kAltI = 0x1700,
                               kCtrlC = 0x2E03;  // the break key

// One step of a script: a key, or a media change done when it is reached.
struct Item {
  enum Kind { kKey, kSwap, kMedia } kind = kKey;
  std::uint16_t key = 0;
  char drive = 0;          // kSwap, kMedia: the drive letter, upper case
  std::size_t medium = 0;  // kMedia: which medium, 1 for the first
  std::string text;        // the step as a script writes it
};

// Parses a key script. On a fault gives nullopt and `error` names the line.
std::optional<std::vector<Item>> parse(std::string_view script, std::string& error);

// The key word that typing a character (a code page 437 byte) gives on a US
// keyboard: the character with its key's scan code (0 for characters that
// have no key of their own).
std::uint16_t key_of_char(std::uint8_t c);

// How a key word is written in a key script; parse() reads it back as the
// same key word.
std::string key_text(std::uint16_t key);

Item key_item(std::uint16_t key);

}  // namespace keyscript
