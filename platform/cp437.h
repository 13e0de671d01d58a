// Code page 437, the PC's character set, and Unicode: every one of the 256
// bytes has its glyph (box drawing, blocks, the control-character symbols),
// so that video memory can be shown on a UTF-8 terminal or as text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cp437 {

// The glyph of a byte as the PC's screen shows it (00h as a blank).
char32_t to_unicode(std::uint8_t c);
// The byte whose glyph is `u`; printable ASCII maps to itself.
std::optional<std::uint8_t> from_unicode(char32_t u);

void append_utf8(std::string& out, char32_t u);
// Code page 437 bytes as UTF-8 text.
std::string to_utf8(std::string_view text);

// Decodes one UTF-8 sequence at `pos` and advances it; nullopt (and one
// byte skipped) for a malformed sequence.
std::optional<char32_t> next_utf8(std::string_view text, std::size_t& pos);

}  // namespace cp437
