// The decompressor's one entry point: `press` allocates its buffers, expands
// one compressed member from an input handle to an output handle, or frees
// the buffers. The handles are the machine's; press reaches them, the abort
// test and standard error through the PressHost it is given.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "install/unpack/raw.h"

namespace unpack {

// Bits of press's flags.
inline constexpr unsigned kPressSecondBuffer = 1;  // with kPressInit
inline constexpr unsigned kPressDecompress = 2;    // alone: expand; with kPressInit: input buffer
inline constexpr unsigned kPressInit = 4;
inline constexpr unsigned kPressTerminate = 8;

// Writes to a handle as DOS does: the count written, or -1.
using WriteFn = std::function<int(int handle, std::span<const std::uint8_t> data)>;
// Takes the output in place of the output handle: the count taken.
using OutputFn = std::function<int(std::span<const std::uint8_t> data)>;

inline constexpr std::uint32_t kNoOverlap = 0xFFFFFFFF;
// A length from which the second thread pays for itself.
inline constexpr std::uint32_t kOverlapFrom = 256u << 10;

// What press needs of the machine it runs on. Set once, before the first call.
struct PressHost {
  ReadFn read;
  WriteFn write;
  std::function<bool()> test_abort;  // true: the user chose to stop (may not return)
  std::function<void(std::string_view)> standard_error;   // the spinner
  std::function<void(std::string_view)> standard_output;  // ar_terror's message
  std::function<void(int code)> exit;  // ends the program; must not return
  int standard_output_handle = 1;
  // Members at least this long are decoded on a second thread while this
  // one writes; what anyone sees happens here, in the same order. The
  // host sets it where a second processor is there to take the thread.
  std::uint32_t overlap_from = kNoOverlap;
  // Starts that thread (empty: a plain std::thread).
  std::function<std::thread(std::function<void()>)> start_thread;
};

void set_press_host(PressHost host);
// Changes only the host's overlap_from.
void set_press_overlap_from(std::uint32_t length);

struct PressArgs {
  unsigned flags = 0;
  int bias = 0;  // 0: 4096-byte input buffer; 50 or 100: 28672
  int in_handle = 0;
  int out_handle = 0;
  const NextFragmentFn* input = nullptr;  // the next-fragment hand-over
  const OutputFn* output = nullptr;
  const ReportFn* warning = nullptr;  // null: ar_terror
  const ReportFn* error = nullptr;    // null: ar_terror
  std::uint32_t stored_length = 0;
  std::uint32_t uncompressed_length = 0;
  std::uint32_t* stored_result = nullptr;
  std::uint32_t* uncompressed_result = nullptr;
  std::uint16_t last_fragment = 0;
};

// Returns 0, or 1 when the input function failed, the user stopped, or the
// buffers could not be set up. Errors go to the error reporter.
int press(const PressArgs& args);

// Advances the spinner on standard error.
void show_status();

// Prints the message on standard output and ends the program with code 1.
[[noreturn]] void ar_terror(const std::string& message);

}  // namespace unpack
