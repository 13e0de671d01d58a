#include "install/functions/builtins.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "install/console/screen.h"
#include "install/core/bye.h"
#include "install/core/error.h"
#include "install/core/getoken.h"
#include "install/core/hooks.h"
#include "install/core/init.h"
#include "install/core/readch.h"
#include "install/core/var.h"
#include "install/script/compile.h"
#include "install/script/groups.h"
#include "platform/bios.h"
#include "platform/machine.h"
#include "platform/result.h"
#include "platform/runtime.h"

namespace {

constexpr int kEsc = 27;
constexpr std::size_t kSpawnWords = 119;  // room for the words of @SPAWN

std::int16_t as_signed(std::uint16_t word) { return static_cast<std::int16_t>(word); }

// Runs `program` with the script closed around it (and, before @Finish,
// the screen saved and restored), then reads on where the script was.
int with_script_closed(Project& project, int handle, const std::function<int()>& program) {
  int h = handle;
  close_script(h);
  const int result = program();
  reopen_script(project, h);
  // Handles are handed out lowest first, so the script comes back on its
  // own number; the readers further up still hold that number.
  if (h != handle) error("Unable to reopen script file \"INSTALL.DAT\"");
  return result;
}

// An empty pair of parentheses that may follow a name.
void optional_empty_list(int handle) {
  if (peek_next(handle) != '(') return;
  match(handle, "(");
  match(handle, ")");
}

std::vector<std::string> split_words(const std::string& text) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (words.size() < kSpawnWords) {
    while (at < text.size() && is_white(static_cast<unsigned char>(text[at]))) ++at;
    if (at >= text.size()) break;
    const std::size_t start = at;
    while (at < text.size() && !is_white(static_cast<unsigned char>(text[at]))) ++at;
    words.push_back(text.substr(start, at - start));
  }
  return words;
}

// The error window with the restart question, as put_message shows it;
// gives the key that answered it.
int ask_restart(const std::string& message) {
  using namespace console;
  wputs(error_w, "%s", message.c_str());
  wputs(error_w, nullptr);
  wputs(error_w, "Press ESC to exit to DOS");
  wputs(error_w, "Press any other key to reboot your system");
  Window& win = window(error_w);
  std::optional<std::string> title;
  std::swap(title, win.title);
  win.flags |= SHOWN;
  put_window(error_w);
  const int key = sgetch();
  if (key == 0) sgetch();
  remove_window(error_w);
  std::swap(title, window(error_w).title);
  return key;
}

}  // namespace

std::optional<std::string> text_or_list(Project& project, int handle) {
  const int c = peek_next(handle);
  if (c == '(') {
    std::optional<std::string> text;
    getfunction(handle, project, {string_arg(text)});
    return text.value_or("");
  }
  if (c == '"') return get_str(handle, project);
  return std::nullopt;
}

// @RETURNVALUE (n): the exit code of the run.
void f_returnvalue(Project& project, int handle, Variable&) {
  std::int32_t n = 0;
  getfunction(handle, project, {long_arg(n)});
  main_return_value() = static_cast<std::int16_t>(static_cast<std::uint16_t>(n & 0xFFFF));
}

// @EXIT: ends the run at once with 255; the exit routines still run.
void f_exit(Project&, int, Variable&) {
  result::end(result::Ending::kExit);
  rt::exit(255);
}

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

// @GETENV (name) or @GETENV "name": the installer's own environment.
void f_getenv(Project& project, int handle, Variable& self) {
  const std::optional<std::string> name = text_or_list(project, handle);
  if (!name) expected("an environment variable name");
  self.string_value = rt::getenv(upper(*name)).value_or("");
  usr_11();
}

// @SETENV (name [, value]): children started later inherit the entry.
void f_setenv(Project& project, int handle, Variable&) {
  std::optional<std::string> name, value;
  getfunction(handle, project, {string_arg(name), optional_args(), string_arg(value)});
  rt::putenv(upper(name.value_or("")) + "=" + value.value_or(""));
}

// @SYSTEM (command) or @SYSTEM "command": through the command interpreter.
void f_system(Project& project, int handle, Variable& self) {
  const std::optional<std::string> command = text_or_list(project, handle);
  if (!command) return;
  const int code = with_script_closed(project, handle, [&] { return rt::system(*command); });
  self.integer_value = as_signed(static_cast<std::uint16_t>(code));
}

// @SPAWN ([command line]): the first word is the program, found along PATH.
void f_spawn(Project& project, int handle, Variable& self) {
  std::optional<std::string> command;
  getfunction(handle, project, {optional_args(), string_arg(command)});
  if (!command) return;
  const std::vector<std::string> words = split_words(*command);
  if (words.empty()) return;
  self.integer_value =
      with_script_closed(project, handle, [&] { return rt::spawnvp(rt::P_WAIT, words[0], words); });
}

// @REBOOT ([message [, warm]]): the machine's restart; Esc at the question
// ends the run instead.
void f_reboot(Project& project, int handle, Variable&) {
  std::optional<std::string> message = std::string("INSTALL will now reboot your machine.");
  std::uint16_t warm = 1;
  getfunction(handle, project, {optional_args(), string_arg(message), word_arg(warm)});
  if (!message->empty() && ask_restart(*message) == kEsc) {
    result::end(result::Ending::kEscape);
    bye();
  }
  vm::pokew(0, 0x0472, warm != 0 ? 0x1234 : 0);
  rt::reboot();
}

// @FLUSHKEYBOARD [()]: drops the keys waiting.
void f_flushkeyboard(Project&, int handle, Variable&) {
  optional_empty_list(handle);
  while (!bios::call(0x16, 0x0100).zflag) bios::call(0x16, 0x0000);
}

// @MOVE (row, col [, text]): script coordinates count from the inside of
// the background frame.
void f_move(Project& project, int handle, Variable& self) {
  std::int32_t row = 0, col = 0;
  std::optional<std::string> text;
  getfunction(handle, project, {long_arg(row), long_arg(col), optional_args(), string_arg(text)});
  const std::int64_t r = std::int64_t{row} + 1, c = std::int64_t{col} + 1;
  const char* name = self.name.c_str();
  if (r < 1 || r > 23) error("Row argument to %s() too %s", name, r < 1 ? "low" : "high");
  if (c < 1 || c > 78) error("Column argument to %s() too %s", name, c < 1 ? "low" : "high");
  console::move(static_cast<int>(r), static_cast<int>(c));
  if (text) console::colors(static_cast<int>(r), static_cast<int>(c), *text, console::get_attr());
}

// @MOVECSTR ([row], [col], [attr], text) and @MOVECCSTR: the text at a
// position, the cursor left where it was.
void f_movecstr(Project& project, int handle, Variable& self) {
  int at_row = 0, at_col = 0;
  console::getrowcol(at_row, at_col);
  std::int32_t row = at_row - 1, col = at_col - 1, attr = console::get_attr();
  std::optional<std::string> text;
  getfunction(handle, project,
              {optional_args(), long_arg(row), long_arg(col), long_arg(attr), string_arg(text)});
  if (!text) error("String argument not specified to %s", self.name.c_str());
  std::int64_t r = std::int64_t{row} + 1, c = std::int64_t{col} + 1;
  const auto len = static_cast<std::int64_t>(text->size());
  if (self.name == "@MOVECCSTR") c = len / 2 > c ? 0 : c - len / 2;
  if (c + len > 78) c = 78 - len;
  c = std::max<std::int64_t>(c, 1);
  r = std::clamp<std::int64_t>(r, 1, 23);
  console::colors(static_cast<int>(r), static_cast<int>(c), *text,
                  static_cast<std::uint8_t>(attr & 0xFF));
  console::move(at_row, at_col);
}

// @LOCALWINDOW (row, col): where the next interactive statement centres
// its window.
void f_localwindow(Project& project, int handle, Variable&) {
  std::int32_t row = 0, col = 0;
  getfunction(handle, project, {long_arg(row), long_arg(col)});
  if (row < 1 || row > 25 || col < 1 || col > 80) {
    error("Coordinates for @LocalWindow() out of bounds");
  }
  local_row() = static_cast<std::uint16_t>(row);
  local_col() = static_cast<std::uint16_t>(col);
}

// @FLUSHOPTIONS [()], @SETOPTION (n), @CLEAROPTION (n)
void f_flushoptions(Project& project, int handle, Variable&) {
  optional_empty_list(handle);
  option(project, 0, kSetEmpty);
}

void f_setoption(Project& project, int handle, Variable&) {
  std::uint16_t n = 0;
  getfunction(handle, project, {word_arg(n)});
  option(project, n, kSetAdd);
}

void f_clearoption(Project& project, int handle, Variable&) {
  std::uint16_t n = 0;
  getfunction(handle, project, {word_arg(n)});
  option(project, n, kSetRemove);
}

// @FLUSHGROUPS [()], @SETGROUP (g), @CLEARGROUP (g)
void f_flushgroups(Project& project, int handle, Variable&) {
  optional_empty_list(handle);
  group(project, 0, kSetEmpty);
}

void f_setgroup(Project& project, int handle, Variable&) {
  std::uint8_t g = 0;
  getfunction(handle, project, {char_arg(g)});
  group(project, g, kSetAdd);
}

void f_cleargroup(Project& project, int handle, Variable&) {
  std::uint8_t g = 0;
  getfunction(handle, project, {char_arg(g)});
  group(project, g, kSetRemove);
}

// @COM (n), @LPT (n): the port's base address as start-up read it.
void f_comorlpt(Project& project, int handle, Variable& self) {
  std::int32_t n = 0;
  getfunction(handle, project, {long_arg(n)});
  if (n < 1 || n > 4) unexpected("Parameter to %s() out of range", self.name.c_str());
  const auto& ports = self.name[1] == 'C' ? com_addr() : lpt_addr();
  self.integer_value = ports[static_cast<std::size_t>(n)];
}

// @MCBSIGNATURE (offset, signature): 1 when a resident program carries the
// signature at that offset of its program image. The chain of memory
// control blocks starts at the pointer 4 bytes before DOS's list of lists;
// the last block ('Z') is not examined.
void f_mcbsignature(Project& project, int handle, Variable& self) {
  std::int32_t offset = 0;
  std::optional<std::string> signature;
  getfunction(handle, project, {long_arg(offset), string_arg(signature)});
  const bios::Regs lists = bios::call(0x21, 0x5200);
  const auto at = static_cast<std::uint16_t>(lists.bx - 4);
  const std::uint16_t block_off = vm::peekw(lists.es, at);
  std::uint16_t block = vm::peekw(lists.es, static_cast<std::uint16_t>(at + 2));
  self.integer_value = 0;
  // Each block moves the walk forward; a chain that wraps around is cut.
  for (int guard = 0; guard < 0x10000 && vm::peekb(block, block_off) == 'M'; ++guard) {
    const std::uint16_t owner = vm::peekw(block, static_cast<std::uint16_t>(block_off + 1));
    const auto image = static_cast<std::uint16_t>(owner + 0x10);
    bool same = true;
    for (std::size_t i = 0; i < signature->size() && same; ++i) {
      const auto off = static_cast<std::uint16_t>(offset + static_cast<std::int32_t>(i));
      same = vm::peekb(image, off) == static_cast<std::uint8_t>((*signature)[i]);
    }
    if (same) {
      self.integer_value = 1;
      return;
    }
    const std::uint16_t size = vm::peekw(block, static_cast<std::uint16_t>(block_off + 3));
    block = static_cast<std::uint16_t>(block + size + 1);
  }
}
