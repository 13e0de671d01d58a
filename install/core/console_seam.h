// SEAM, to be removed when the console (screen, windows, prompts, menu,
// critical-error reporting) is merged: the console calls the core makes,
// under the console's own names. The stand-ins in console_seam.cc only
// write the window texts to standard error and read no keys; the real
// console replaces this header and that file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/machine.h"

namespace console {

// Window handles; `tty_w` is the teletype path.
inline constexpr int tty_w = 0;
extern int error_w, exit_w, message_w, yes_w, retry_w;

void wputs(int w, const char* format, ...) __attribute__((format(printf, 2, 3)));
void wcls(int w);
int put_error(int w);
int put_message(int w);
int put_retry(int w);
int put_yes(int w);
[[noreturn]] void say_bye();

// Text of the last DOS critical error, or null; `flags` gets its class.
const char* dosprob(std::uint16_t* flags);
// The critical-error handler installed through `harderr`.
vm::HardAction handler(int code, std::uint16_t ax, std::uint16_t bp, std::uint16_t si);

void vinit(const char* arg);
void vrestore();
void setup_screen();
extern std::uint8_t force_bw;

void cls();
int sputch(int ch);
void pause();
void r_pause();
int sgetch();
void bell();
std::uint8_t get_attr();
int scr_push(int top, int left, int bottom, int right);
void scr_pop();
const std::string& scr_push_reason();
std::uint16_t getcursor();
void setcursor(std::uint16_t shape);
void getrowcol(int& row, int& col);
void colors(int row, int col, const char* text, std::uint8_t attr);
void move(int row, int col);
void scr_nocur();

// Catches Ctrl-C (the break key) with `handler`; null lets it go.
void signal_break(void (*handler)(int));

// For tests until the console lands: the text of the window last shown
// by a prompt (its lines joined by line feeds).
const std::string& seam_last_shown();
// For tests until the console lands: what the teletype path printed.
std::string& seam_tty();
// For tests: runs when a prompt waits for a key (to change a disk, say).
void seam_on_prompt(std::function<void()> fn);
// For tests: the entries and the first current entry of the last menu.
struct SeamMenu {
  std::vector<std::string> items;
  int current = 0, bottom = 0;
};
const SeamMenu& seam_last_menu();

// The list-selection menu (check boxes off here).
int select_m(std::vector<std::string>& items, int top, int left, int bottom, int right, int last,
             int current, int checkbox);

}  // namespace console
