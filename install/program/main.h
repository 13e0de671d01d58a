// The life of one run of the installer: the start-up sequence, the script
// location, the staging memory, the interrupt handlers, the Ctrl-C prompt
// and the single exit routine `bye`.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "install/core/bye.h"

struct Project;

// Puts the program's routines into the hooks of the layers below: the end
// of the run, the release of its memory, the function table, the
// extension functions, the verbs of the statements and the file engine,
// the file engine as the statements reach it, the decompressor. `install_main` does it
// first; tests that run parts of the installer do it too.
void connect_layers();

// The start-up sequence; `args` is the DOS command line. Never returns
// normally: it ends in `bye`.
int install_main(const std::vector<std::string>& args);

// Full path of the script worked out from the program's own path.
const std::string& location();
// Handle of the open script.
int& in();
// The run's Project record.
Project& main_project();

// Prints the version banner and ends the run with exit code 0.
[[noreturn]] void print_version();

// The staging memory (install/transfer/flushram.h): allocated at
// start-up, released by `bye` and before the finishing block.
void get_mem();
void free_mem();

void install_interrupts();
void restore_interrupts();
// The Ctrl-C handler: asks whether to end the installation.
void break_handler(int sig);
// Frees every block of the checked allocator (on the exit list).
void heap_free();
