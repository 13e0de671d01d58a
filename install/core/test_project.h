// The project block the script tests start with: six lines, so that the
// statements under test start on line 7.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

namespace core_testing {

inline const std::string kProject =
    "@DefineProject\r\n"
    "  @Name = \"Demo\"\r\n"
    "  @Version = \"1.0\"\r\n"
    "  @OutDrive = C\r\n"
    "  @Subdir = \"\\\\DEMO\"\r\n"
    "@EndProject\r\n";

// Line ends a script is written with. Tests of positions in a script
// (labels, @Goto, @Chain, @Finish, @Spawn) run with both: scripts written
// on Linux end their lines in a bare line feed.
enum class LineEnds { kCrLf, kLf };
inline constexpr LineEnds kBothLineEnds[] = {LineEnds::kCrLf, LineEnds::kLf};

inline std::string line_ends_name(LineEnds ends) { return ends == LineEnds::kLf ? "Lf" : "CrLf"; }
inline void PrintTo(LineEnds ends, std::ostream* os) { *os << line_ends_name(ends); }

// `text`, written with CR LF, with the line ends given.
inline std::string with_line_ends(std::string text, LineEnds ends) {
  if (ends == LineEnds::kCrLf) return text;
  for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) {
    text.erase(at, 1);
  }
  return text;
}

}  // namespace core_testing
