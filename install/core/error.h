// Fatal diagnostics: `error`, `unexpected` and `expected` show their text in
// the error window, wait for Esc and end the run through `bye` (exit code
// `main_return_value`); `terror` writes to standard error and exits with 1.
// None of them returns.
#pragma once

#include <cstdint>
#include <string>

[[noreturn]] void error(const char* format, ...) __attribute__((format(printf, 1, 2)));
// "Line: %lu Syntax Error: ", then the text in quotes and " was not expected".
[[noreturn]] void unexpected(const char* format, ...) __attribute__((format(printf, 1, 2)));
// As `unexpected`, ending in " expected but not found".
[[noreturn]] void expected(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void terror(const char* message);

// While a script is checked rather than run, a diagnostic is a finding: the
// catcher is given the line and the text (without the "Line: N Syntax
// Error:" prefix) and ends the reading of that line by throwing; nothing is
// shown and the run goes on. An empty catcher restores the error window.
using DiagnosticCatcher = void (*)(std::uint32_t line, const std::string& text);
void set_diagnostic_catcher(DiagnosticCatcher catcher);
// Gives a diagnostic to the catcher when one is set (and does not return
// then); returns when none is set.
void catch_diagnostic(const std::string& text);

// How deep the parser is in nested expressions and function calls: one level
// for as long as a Nesting lives. Going deeper than kMaxNesting is a syntax
// error ("nesting deeper than 100" was not expected), so that no script can
// run the host's stack out.
inline constexpr int kMaxNesting = 100;
class Nesting {
 public:
  Nesting();
  ~Nesting();
  Nesting(const Nesting&) = delete;
  Nesting& operator=(const Nesting&) = delete;
};

// Longest text of each step of composing a message.
inline constexpr std::size_t kMessageText = 99;

// The text the error window shows: `outer` ("%s%s", or "%s\n\"%s\" was not
// expected", ...) applied to the prefix and the caller's text. Each of the
// two parts is cut to 99 characters (its first 96 and "...") when longer;
// the whole, at most 224 characters, is shown as it is.
std::string compose_error_message(const char* outer, const std::string& prefix,
                                  const std::string& text);
