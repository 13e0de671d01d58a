// The single exit routine `bye` and the exit code it ends with. What the
// run holds besides the screen (the staging memory, the decompressor)
// belongs to the program above the language; the program puts its release
// routine in at start-up and `bye` runs it.
#pragma once

#include <cstdint>

// Ends the run with `main_return_value` as the exit code: restores the
// video state and releases what the program holds; the exit list frees the
// heap. Every orderly end of the program goes through it.
[[noreturn]] void bye();

// The exit code `bye` uses: 0 at start; `@ReturnValue` changes it.
std::int16_t& main_return_value();

// The first two steps of `bye` without the end: the video state restored
// and the program's release routine run. The finishing block starts so.
void release_run();

// The program's release routine (its `free_mem`); none until it is set.
void set_release_routine(void (*release)());
