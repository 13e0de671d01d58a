#include "install/script/integer.h"

#include <limits>
#include <string>

#include "install/console/edit.h"
#include "install/console/screen.h"
#include "install/core/getoken.h"
#include "install/core/var.h"
#include "install/script/string.h"

namespace {

constexpr int kDigits = 17;  // characters a number may be typed with

// The decimal value of a typed answer as the run time's atol reads it: a
// sign, then digits up to the first other character, in 32 bits.
std::int32_t decimal_value(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  const bool negative = i < text.size() && text[i] == '-';
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  std::uint32_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + static_cast<std::uint32_t>(text[i] - '0');
  }
  return static_cast<std::int32_t>(negative ? 0 - value : value);
}

}  // namespace

void get_integer(int& handle, Project& project) {
  Variable& target = entry::read_variable(handle, project, kInteger, "a integer variable name");
  std::string answer = std::to_string(target.integer_value);
  std::string prompt;
  const bool ask = entry::read_block(handle, project, tok::kEndInteger, prompt, [&] {
    answer = std::to_string(get_long(handle, "@Default", std::numeric_limits<std::int32_t>::min(),
                                     std::numeric_limits<std::int32_t>::max()));
  });
  if (!ask) return;
  entry::ask(prompt, " Enter Number: ", answer, kDigits, console::kDigits);
  target.integer_value = answer.empty() ? 0 : decimal_value(answer);
  console::cls();
}
