/*
 * Turns a fatal diagnostic into text, offers it to the catcher, and otherwise records it, shows it
 * in the error window and ends the run. The printf-like functions differ only in the frame and
 * prefix they hand to show_error_message, which calls the catcher before anything is recorded or
 * drawn. terror bypasses both the catcher and the window. The nesting count and the catcher are
 * state shared by the whole program.
 */
#include "install/core/error.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "install/console/prompts.h"
#include "install/console/screen.h"
#include "install/core/bye.h"
#include "install/core/readch.h"
#include "platform/result.h"
#include "platform/runtime.h"

using console::error_w;
using console::put_error;
using console::wcls;
using console::wputs;

namespace {

int nesting_depth = 0;
DiagnosticCatcher diagnostic_catcher = nullptr;

// Formats in two passes, the first only to measure. Walking a va_list uses it up, so the measuring
// pass gets a copy. An empty result and a formatting failure both give an empty string.
std::string vformat(const char* format, std::va_list args) {
  std::va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n <= 0) return {};
  // The extra byte is for the terminating zero vsnprintf writes; the resize below drops it.
  std::string out(static_cast<std::size_t>(n) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), format, args);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// A part of a message longer than 99 characters keeps its first 96 and "...".
std::string shorten(const std::string& part) {
  if (part.size() <= kMessageText) return part;
  return part.substr(0, kMessageText - 3) + "...";
}

std::string apply(const char* outer, const std::string& prefix, const std::string& text) {
  std::string out;
  const std::string_view o(outer);
  int field = 0;
  for (std::size_t i = 0; i < o.size(); ++i) {
    if (o[i] == '%' && i + 1 < o.size() && o[i + 1] == 's') {
      // The first %s takes the prefix, later ones the text. Inserted text is not scanned again, so
      // a percent sign in it survives.
      out += field++ == 0 ? prefix : text;
      ++i;
    } else {
      out += o[i];
    }
  }
  return out;
}

[[noreturn]] void show_error_message(const char* outer, const std::string& prefix,
                                     const std::string& text) {
  std::string found = apply(outer, "", text);
  // With the prefix left empty, the syntax error frames begin with their newline, which is removed
  // here.
  found.erase(0, found.find_first_not_of('\n'));
  catch_diagnostic(found);
  const std::string message = compose_error_message(outer, prefix, text);
  result::end(result::Ending::kError, message);
  wcls(error_w);
  // Passed through "%s" because the message may itself contain percent signs.
  wputs(error_w, "%s", message.c_str());
  put_error(error_w);
  bye();
}

std::string line_prefix() {
  char buf[kMessageText + 1];
  std::snprintf(buf, sizeof buf,
                "Line: %lu Syntax Error: ", static_cast<unsigned long>(script_line()));
  return buf;
}

}  // namespace

std::string compose_error_message(const char* outer, const std::string& prefix,
                                  const std::string& text) {
  return apply(outer, shorten(prefix), shorten(text));
}

void error(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  const std::string text = vformat(format, args);
  va_end(args);
  show_error_message("%s%s", "", text);
}

void unexpected(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  const std::string text = vformat(format, args);
  va_end(args);
  show_error_message("%s\n\"%s\" was not expected", line_prefix(), text);
}

void expected(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  const std::string text = vformat(format, args);
  va_end(args);
  show_error_message("%s\n\"%s\" expected but not found", line_prefix(), text);
}

void set_diagnostic_catcher(DiagnosticCatcher catcher) { diagnostic_catcher = catcher; }

void catch_diagnostic(const std::string& text) {
  if (diagnostic_catcher == nullptr) return;
  diagnostic_catcher(script_line(), text);
  std::abort();  // a catcher that returns has nowhere to go back to
}

Nesting::Nesting() {
  // The check comes before the increment: if the catcher throws, this object was never constructed
  // and its destructor does not run, so a count already raised would stay raised. 100 levels can
  // be alive at once, and the 101st is refused.
  if (nesting_depth >= kMaxNesting) unexpected("nesting deeper than %d", kMaxNesting);
  ++nesting_depth;
}

Nesting::~Nesting() { --nesting_depth; }

void terror(const char* message) {
  result::end(result::Ending::kError, message);
  auto& err = rt::err();
  err.puts("\n\nFATAL ERROR:");
  err.puts(message);
  err.puts("\n\n");
  err.flush();
  rt::exit(1);
}
