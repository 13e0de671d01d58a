// Scripts for the function tests, written with LF or with CR LF line ends:
// the project block first, then one statement line each.
#pragma once

#include <initializer_list>
#include <string>

#include "install/core/test_project.h"

namespace functions_testing {

// `text` with every CR LF turned into `eol`.
inline std::string with_line_ends(std::string text, const std::string& eol) {
  std::string out;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text.compare(at, 2, "\r\n") == 0) {
      out += eol;
      ++at;
    } else {
      out += text[at];
    }
  }
  return out;
}

// The project block and the lines, each ended by `eol`.
inline std::string script(std::initializer_list<std::string> lines, const std::string& eol) {
  std::string s = with_line_ends(core_testing::kProject, eol);
  for (const auto& l : lines) s += l + eol;
  return s;
}

}  // namespace functions_testing
