// SEAM, to be removed when the console is merged (see console_seam.h).
#include "install/core/console_seam.h"

#include <cstdarg>
#include <cstdio>

#include "install/core/main.h"
#include "platform/runtime.h"

int error_w = 1, exit_w = 2, message_w = 3, yes_w = 4, retry_w = 5;
std::uint8_t force_bw = 0;

void wputs(int, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  rt::err().vprintf(format, args);
  va_end(args);
  rt::err().puts("\n");
}

void wcls(int) {}
int put_error(int) { return 27; }
int put_message(int) { return 13; }
int put_retry(int) { return 0; }
int put_yes(int) { return 0; }
void say_bye() { bye(); }
const char* dosprob(std::uint16_t* flags) {
  if (flags) *flags = 0;
  return nullptr;
}
vm::HardAction handler(int, std::uint16_t, std::uint16_t, std::uint16_t) {
  return rt::hardretn(2);
}
void vinit(const char*) {}
void vrestore() {}
void setup_screen() {}
void cls() {}
void colors(int, int, const char* text, std::uint8_t) { rt::err().puts(text); }
void move(int, int) {}
void scr_nocur() {}
// No keyboard yet: nothing can be chosen.
int select_m(std::vector<std::string>&, int, int, int, int, int, int, int) { return -1; }
void signal_break(void (*)(int)) {}
