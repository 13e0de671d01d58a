// The life of one run of the installer: the start-up sequence and the
// single exit routine `bye`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The start-up sequence; `args` is the DOS command line. Never returns
// normally: it ends in `bye`.
int install_main(const std::vector<std::string>& args);

// Ends the run with `main_return_value` as the exit code: the exit list
// restores the video state and frees the heap. Every orderly end of the
// program goes through it.
[[noreturn]] void bye();

// The exit code `bye` uses: 0 at start; `@ReturnValue` changes it.
std::int16_t& main_return_value();
