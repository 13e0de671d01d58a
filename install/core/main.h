// The life of one run of the installer: the start-up sequence, the script
// location, the staging memory, the interrupt handlers, the Ctrl-C prompt
// and the single exit routine `bye`.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct Project;
namespace result {
enum class Ending;
}

// The start-up sequence; `args` is the DOS command line. Never returns
// normally: it ends in `bye`.
int install_main(const std::vector<std::string>& args);

// Ends the run: restores the video state and releases the staging memory;
// the exit list frees the heap. Every orderly end of the program goes
// through it. The exit code is `main_return_value`, or, when that leaves
// the host a 0 for a run that did not complete, the code of its ending
// (`exit_code_of`).
[[noreturn]] void bye();

// The exit code of a run ended `how` with the script's return value: a
// failure (a fatal error) never gives 0 but 1, an ending the user or the
// script chose (Esc, an abort answer, the break key, @Abort) 3; a run that
// completed gives the return value as it is.
int exit_code_of(result::Ending how, std::int16_t return_value);

// The exit code `bye` uses: 0 at start; `@ReturnValue` changes it.
std::int16_t& main_return_value();

// Full path of the script worked out from the program's own path.
const std::string& location();
// Handle of the open script.
int& in();
// The run's Project record.
Project& main_project();

// Prints the version banner and ends the run with exit code 0.
[[noreturn]] void print_version();

// The RAM staging buffer and the CRC buffer.
inline constexpr std::size_t crc_block = 4096;
struct Staging {
  std::span<std::uint8_t> iobuf;
  std::size_t avail = 0, base = 0, max_ram = 0;  // offsets into `iobuf`
  std::span<std::uint8_t> crc_buf;
};
Staging& staging();
void get_mem();
void free_mem();

void install_interrupts();
void restore_interrupts();
// The Ctrl-C handler: asks whether to end the installation.
void break_handler(int sig);
// Frees every block of the checked allocator (on the exit list).
void heap_free();
