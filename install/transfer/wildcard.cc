/*
 * Matches 8.3 names against wildcard patterns, builds new names from them and steps through
 * directory searches. pattern_cmp tests name and extension separately through part_matches, which
 * reads the pattern position by position with pattern_at. expand_wild and wildcard_search both
 * write their result back into the caller's string, and the place in a search is kept in the
 * caller's FindData, not here.
 */
#include "install/transfer/wildcard.h"

#include <cctype>

namespace {

constexpr std::size_t kNameWidth = 8, kExtWidth = 3;
constexpr std::size_t kExpandBuffer = 150;  // the result, with its terminator
constexpr std::size_t kSearchBuffer = 255;  // the path, with its terminator
constexpr std::uint8_t kSearchAttr = dos::kReadOnly | dos::kHidden | dos::kSystem | dos::kArchive;
constexpr int kEnded = -1;

int up(int c) { return std::toupper(static_cast<unsigned char>(c)); }

// The pattern character at position i of a part `width` wide: "?" from a
// "*" on, kEnded where a pattern without "*" has ended.
int pattern_at(std::string_view pattern, std::size_t i, std::size_t width) {
  // A "*" swallows the rest of its part: in "AB*C" position 3 reads "?", so the C is never
  // compared.
  const std::size_t star = pattern.substr(0, width).find('*');
  if (star != std::string_view::npos && i >= star) return '?';
  return i < pattern.size() ? pattern[i] : kEnded;
}

bool part_matches(std::string_view pattern, std::string_view text, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) {
    const int p = pattern_at(pattern, i, width);
    // Once the text has run out, "AB*" still fits "AB", because positions 2 to 7 all read "?".
    if (i >= text.size()) {
      if (p == kEnded) return true;
      for (std::size_t j = i; j < width; ++j) {
        if (pattern_at(pattern, j, width) != '?') return false;
      }
      return true;
    }
    if (p == kEnded) return false;
    if (p != '?' && up(p) != up(text[i])) return false;
  }
  return true;
}

// Where the file part of a path begins: after its drive and directory.
std::size_t file_part(std::string_view path) {
  const std::size_t sep = path.find_last_of("\\/:");
  return sep == std::string_view::npos ? 0 : sep + 1;
}

}  // namespace

int iswild(std::string_view name) {
  return name.find_first_of("*?") != std::string_view::npos ? 1 : 0;
}

int pattern_cmp(std::string_view pattern_name, std::string_view pattern_ext, std::string_view name,
                std::string_view ext) {
  return part_matches(pattern_name, name, kNameWidth) && part_matches(pattern_ext, ext, kExtWidth)
             ? 1
             : 0;
}

std::string& expand_wild(std::string_view pattern, std::string& name) {
  const std::size_t start = file_part(pattern);
  // Drive and directory come from the pattern; those in `name` are dropped.
  std::string out(pattern.substr(0, start));
  const std::string_view file = std::string_view(name).substr(file_part(name));
  const std::size_t dot = file.find('.');
  const std::string_view parts[2] = {file.substr(0, dot),
                                     dot == std::string_view::npos ? "" : file.substr(dot + 1)};
  bool in_ext = false;
  std::size_t pos = 0;  // position within the current part of both
  for (std::size_t i = start; i < pattern.size(); ++i) {
    const char c = pattern[i];
    const std::string_view part = parts[in_ext];
    if (c == '.') {
      out += '.';
      in_ext = true;
      pos = 0;
      continue;
    }
    if (c == '*') {
      if (pos < part.size()) out += part.substr(pos);
      if (in_ext) break;
      // Whatever follows "*" in the name part is skipped: "B*Z.BAK" over "ABC.TXT" gives
      // "BBC.BAK".
      i = pattern.find('.', i);
      if (i == std::string_view::npos) break;
      --i;  // the "." comes next
      continue;
    }
    if (c != '?') {
      out += c;
    } else if (pos < part.size()) {
      out += part[pos];
    }
    // A literal uses up a position of the old name too, so "X?.*" over "ABC.TXT" gives "XB.TXT".
    ++pos;
  }
  // `name` may change only now, since `parts` still views its text during the loop.
  name = out.substr(0, kExpandBuffer - 1);
  return name;
}

int wildcard_search(std::string& path, dos::FindData& search) {
  // An empty search.name marks the first call, so a new search needs a fresh FindData.
  const int r =
      search.name.empty() ? dos::find_first(path, kSearchAttr, search) : dos::find_next(search);
  if (r != 0) return r;
  // Only the file part is exchanged, so the directory carries over from call to call; on failure
  // `path` stays as it was.
  path = (path.substr(0, file_part(path)) + search.name).substr(0, kSearchBuffer - 1);
  return 0;
}
