// The keyboard of the virtual machine: the BIOS keyboard services (int 16h:
// read a key word, test for one, the shift states) over a queue that the
// front end fills, the break key (Ctrl-C) and its handler. Tests put keys in
// the queue directly.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace keyscript {
struct Item;
}

namespace keyboard {

// Registers the int 16h answers and empties the queue; called by vm::boot.
void install();

// Puts a key word (scan code high, character low) at the end of the queue.
void push_key(std::uint16_t key);
// Puts the steps of a key script at the end of the queue (media commands
// run when they are reached). False, with `error` set, for a bad script.
bool push_keys(std::string_view script, std::string* error = nullptr);
// Steps waiting in the queue.
std::size_t queued();

// Why a key script's media command ({swap A}, {media A 2}) cannot be done on
// the machine's drives (the drive is not removable, or holds no such
// medium), as the message says it; "" when it can.
std::string media_fault(const keyscript::Item& item);

// What the break key (Ctrl-C) does when it is read: the handler runs in
// place of the key, which the program never sees (as DOS runs the Ctrl-C
// interrupt). Without a handler the key reaches the program as 2E03h.
// While the handler runs, Ctrl-C is an ordinary key.
void set_break_handler(std::function<void()> handler);

// Leaving a run whose screen the user cannot see (the terminal is too small
// for it): q or Ctrl-C there call quit(). The program's handler ends the run
// as one the user ended; without a handler the run ends with exit code 3.
void set_quit_handler(std::function<void()> handler);
[[noreturn]] void quit();

// The break check DOS makes on its calls: takes the keys typed since the
// last look and, when the break key is among them, takes it out and runs
// the handler. Programs call it between steps of their work. A run with
// --timeout whose time is up ends here too.
void check_break();

}  // namespace keyboard
