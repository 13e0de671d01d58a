/*
 * Cuts, searches and converts text for scripts. Each handler reads its arguments through
 * getfunction, calls a plain function that holds the rule, and stores the result in the field of
 * self that suits its type. Positions and counts are first limited to the text, so out-of-range
 * arguments shorten the result instead of failing. Positions start at 0.
 */
#include "install/functions/strfuncs.h"

#include <algorithm>
#include <optional>

#include "install/core/getoken.h"
#include "install/core/var.h"

namespace {

using Length = std::int32_t;

// Taking 32-bit values lets 16-bit arguments be compared with the text length without wrapping.
Length limit(Length n, Length length) { return std::clamp<Length>(n, 0, length); }

// The stretch @STRMID selects: [first, first + count) within the text.
struct Stretch {
  Length first, count;
};

// A negative count selects backwards from start: on "abcdef", start 4 and count -2 become start 2
// and count 2, which is "cd". The start always ends up within 0 to length, as substr and erase
// require.
Stretch selection(std::string_view text, std::int16_t start_arg, std::int16_t count_arg) {
  const auto length = static_cast<Length>(text.size());
  Length start = limit(start_arg, length);
  // Widened before the sign change below, since 32768 does not fit 16 bits.
  Length count = count_arg;
  if (count < 0) {
    start = std::max<Length>(start + count, 0);
    count = -count;
  }
  return {start, std::min(count, length - start)};
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads (text, n): a text and a 16-bit count.
std::pair<std::string, std::int16_t> text_and_count(Project& project, int handle) {
  std::optional<std::string> text;
  std::uint16_t n = 0;
  getfunction(handle, project, {string_arg(text), word_arg(n)});
  // The argument is read as an unsigned word and then taken as signed, so 65535 becomes -1.
  return {text.value_or(""), static_cast<std::int16_t>(n)};
}

struct TextStartCount {
  std::string text;
  std::int16_t start, count;
};

TextStartCount text_start_count(Project& project, int handle) {
  std::optional<std::string> text;
  std::uint16_t start = 0, count = 0;
  getfunction(handle, project, {string_arg(text), word_arg(start), word_arg(count)});
  return {text.value_or(""), static_cast<std::int16_t>(start), static_cast<std::int16_t>(count)};
}

}  // namespace

// A negative n gives an empty text, and an n beyond the length gives the whole text; strtail does
// the same from the end.
std::string strhead(std::string_view text, std::int16_t n) {
  return std::string(text.substr(0, static_cast<std::size_t>(limit(n, Length(text.size())))));
}

std::string strtail(std::string_view text, std::int16_t n) {
  const auto count = static_cast<std::size_t>(limit(n, Length(text.size())));
  return std::string(text.substr(text.size() - count));
}

std::string strmid(std::string_view text, std::int16_t start, std::int16_t count) {
  const Stretch s = selection(text, start, count);
  return std::string(
      text.substr(static_cast<std::size_t>(s.first), static_cast<std::size_t>(s.count)));
}

std::string strdel(std::string_view text, std::int16_t start, std::int16_t count) {
  const Stretch s = selection(text, start, count);
  std::string out(text);
  out.erase(static_cast<std::size_t>(s.first), static_cast<std::size_t>(s.count));
  return out;
}

std::uint8_t strindex(std::string_view text, std::int16_t i) {
  const auto at = static_cast<std::size_t>(limit(i, Length(text.size())));
  return at < text.size() ? static_cast<std::uint8_t>(text[at]) : 0;
}

// An empty pattern is found at 0, even in an empty text.
std::int32_t strfind(std::string_view text, std::string_view pattern) {
  const std::size_t at = text.find(pattern);
  return at == std::string_view::npos ? -1 : static_cast<std::int32_t>(at);
}

// The first occurrence in the reversed texts, turned back into the start
// of the last occurrence.
std::int32_t strrfind(std::string_view text, std::string_view pattern) {
  const std::string rtext(text.rbegin(), text.rend()), rpattern(pattern.rbegin(), pattern.rend());
  const std::int32_t p = strfind(rtext, rpattern);
  if (p < 0) return -1;
  // For "abcabx" and "ab", the reversed pattern "ba" is found at 1 in "xbacba", which gives 6 - (1
  // + 2) = 3.
  return static_cast<std::int32_t>(text.size()) - (p + static_cast<std::int32_t>(pattern.size()));
}

// Tokens count from 0, and a run of delimiters separates only once: in "a  b c", token 1 is "b". A
// negative n, or one past the last token, gives an empty text.
std::string strtoken(std::string_view text, std::int16_t n, std::string_view delimiters) {
  std::size_t at = 0;
  for (std::int32_t i = 0;; ++i) {
    at = text.find_first_not_of(delimiters, at);
    if (at == std::string_view::npos || i > n) return "";
    // The last token has no delimiter after it; min turns npos into the end of the text.
    const std::size_t end = std::min(text.find_first_of(delimiters, at), text.size());
    if (i == n) return std::string(text.substr(at, end - at));
    at = end;
  }
}

// Skips ahead to the first digit, or to a minus directly before one, and stops at the next
// non-digit: "v-12b" gives -12. Text without digits gives -1, the same as the text "-1".
std::int32_t strtoint(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && !is_digit(text[at]) &&
         !(text[at] == '-' && at + 1 < text.size() && is_digit(text[at + 1]))) {
    ++at;
  }
  if (at >= text.size()) return -1;
  const bool negative = text[at] == '-';
  if (negative) ++at;
  // Unsigned, because overflow of a signed value would be undefined: "4294967295" ends as -1.
  std::uint32_t value = 0;  // 32 bits, wrapping as a long does
  for (; at < text.size() && is_digit(text[at]); ++at) {
    value = value * 10 + static_cast<std::uint32_t>(text[at] - '0');
  }
  return static_cast<std::int32_t>(negative ? 0u - value : value);
}

// @STRLEN (text)
void f_strlen(Project& project, int handle, Variable& self) {
  std::optional<std::string> text;
  getfunction(handle, project, {string_arg(text)});
  self.integer_value = static_cast<std::int32_t>(text.value_or("").size());
}

// @STRHEAD (text, n), @STRTAIL (text, n)
void f_strhead(Project& project, int handle, Variable& self) {
  const auto [text, n] = text_and_count(project, handle);
  self.string_value = strhead(text, n);
}

void f_strtail(Project& project, int handle, Variable& self) {
  const auto [text, n] = text_and_count(project, handle);
  self.string_value = strtail(text, n);
}

// @STRMID (text, start, count), @STRDEL (text, start, count)
void f_strmid(Project& project, int handle, Variable& self) {
  const TextStartCount a = text_start_count(project, handle);
  self.string_value = strmid(a.text, a.start, a.count);
}

void f_strdel(Project& project, int handle, Variable& self) {
  const TextStartCount a = text_start_count(project, handle);
  self.string_value = strdel(a.text, a.start, a.count);
}

// @STRINDEX (text, i): a byte.
void f_strindex(Project& project, int handle, Variable& self) {
  const auto [text, i] = text_and_count(project, handle);
  // The result goes to byte_value, not integer_value as with the searches.
  self.byte_value = strindex(text, i);
}

// @STRFIND (text, pattern), @STRRFIND (text, pattern)
void f_strfind(Project& project, int handle, Variable& self) {
  std::optional<std::string> text, pattern;
  getfunction(handle, project, {string_arg(text), string_arg(pattern)});
  self.integer_value = self.name == "@STRRFIND" ? strrfind(text.value_or(""), pattern.value_or(""))
                                                : strfind(text.value_or(""), pattern.value_or(""));
}

// @STRTOKEN (text, n [, delimiters])
void f_strtoken(Project& project, int handle, Variable& self) {
  // Space and tab are set beforehand and stay in force when the script leaves the third argument
  // out.
  std::optional<std::string> text, delimiters = std::string(" \t");
  std::uint16_t n = 0;
  getfunction(handle, project,
              {string_arg(text), word_arg(n), optional_args(), string_arg(delimiters)});
  self.string_value = strtoken(text.value_or(""), static_cast<std::int16_t>(n), *delimiters);
}

// @STRTOINT (text)
void f_strtoint(Project& project, int handle, Variable& self) {
  std::optional<std::string> text;
  getfunction(handle, project, {string_arg(text)});
  self.integer_value = strtoint(text.value_or(""));
}
