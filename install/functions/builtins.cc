#include "install/functions/builtins.h"

#include <optional>
#include <string>

#include "install/core/error.h"
#include "install/core/getoken.h"
#include "install/core/main.h"
#include "install/core/readch.h"
#include "install/core/var.h"
#include "platform/runtime.h"

// @RETURNVALUE (n): the exit code of the run.
void f_returnvalue(Project& project, int handle, Variable&) {
  std::int32_t n = 0;
  getfunction(handle, project, {long_arg(n)});
  main_return_value() = static_cast<std::int16_t>(static_cast<std::uint16_t>(n & 0xFFFF));
}

// @EXIT: ends the run at once with 255; the exit routines still run.
void f_exit(Project&, int, Variable&) { rt::exit(255); }

// @EVAL (expression)
void f_eval(Project& project, int handle, Variable& self) {
  getfunction(handle, project, {long_arg(self.integer_value)});
}

// @SCRIPTLINE: the line being read.
void f_scriptline(Project&, int, Variable& self) {
  self.integer_value = static_cast<std::int32_t>(script_line());
}

// @MIN (a, b) and @MAX (a, b): signed; b when they are equal.
void f_min(Project& project, int handle, Variable& self) {
  std::int32_t a = 0, b = 0;
  getfunction(handle, project, {long_arg(a), long_arg(b)});
  self.integer_value = a < b ? a : b;
}

void f_max(Project& project, int handle, Variable& self) {
  std::int32_t a = 0, b = 0;
  getfunction(handle, project, {long_arg(a), long_arg(b)});
  self.integer_value = a > b ? a : b;
}

// @STRLEN (text)
void f_strlen(Project& project, int handle, Variable& self) {
  std::optional<std::string> text;
  getfunction(handle, project, {string_arg(text)});
  self.integer_value = static_cast<std::int32_t>(text.value_or("").size());
}

void f_not_available(Project&, int, Variable& self) { unexpected("%s", self.name.c_str()); }
