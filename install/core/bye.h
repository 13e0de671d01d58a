// The single exit routine `bye` and the exit code it ends with. What the
// run holds besides the screen (the staging memory, the decompressor)
// belongs to the program above the language; the program puts its release
// routine in at start-up and `bye` runs it.
#pragma once

#include <cstdint>

namespace result {
enum class Ending;
}

// Ends the run: restores the video state and releases what the program
// holds; the exit list frees the heap. Every orderly end of the program
// goes through it. The exit code is `main_return_value`, or, when that
// leaves the host a 0 for a run that did not complete, the code of its
// ending (`exit_code_of`).
[[noreturn]] void bye();

// The exit code of a run ended `how` with the script's return value: a
// failure (a fatal error) never gives 0 but 1, an ending the user or the
// script chose (Esc, an abort answer, the break key, @Abort) 3; a run that
// completed gives the return value as it is.
int exit_code_of(result::Ending how, std::int16_t return_value);

// The exit code `bye` uses: 0 at start; `@ReturnValue` changes it.
std::int16_t& main_return_value();

// The first two steps of `bye` without the end: the video state restored
// and the program's release routine run. The finishing block starts so.
void release_run();

// The program's release routine (its `free_mem`); none until it is set.
void set_release_routine(void (*release)());
