/*
 * Expands one compressed member at a time: the arguments are checked, the raw input is opened, and
 * the decoder fills a window again and again, whose bytes go to an output function or, in batches,
 * to a handle. All of it works on one file-wide state, so two expansions cannot overlap. The host
 * is set first, then an initialising call makes the buffers, which serve member after member until
 * a terminating call.
 */
#include "install/unpack/press.h"

#include <algorithm>
#include <array>
#include <vector>

#include "install/unpack/huf.h"
#include "install/unpack/io.h"

namespace unpack {
namespace {

constexpr std::size_t kSmallBuffer = 4096;
// Output to a handle is gathered this much at a time before it is written:
// a write per window cost more than the decoding.
constexpr std::size_t kOutputBatch = 8 * 8192;
// Seven blocks of 4096 bytes. Both sizes are whole multiples of the block length, as open_raw_in
// demands, so that a block and the CRC at its end arrive in the same read.
constexpr std::size_t kLargeBuffer = 0x7000;
// Keeps the bit reader fetching past a fragment that is not the last one.
constexpr std::uint32_t kFragmentSlack = 0x1001;

const ReportFn kTerror = [](const std::string& message) { ar_terror(message); };

struct Press {
  PressHost host;
  std::size_t in_size = 0;
  std::size_t second_size = 0;
  std::vector<std::uint8_t> window;
  std::vector<std::uint8_t> in_buffer;
  std::vector<std::uint8_t> second_buffer;
  std::vector<std::uint8_t> out_batch;  // decoded, not yet written to the handle
  const ReportFn* ar_warning = nullptr;
  const ReportFn* ar_error = nullptr;
  int global_in_fh = -1;
  int global_out_fh = -1;
  std::uint32_t origsize = 0;
  unsigned spinner = 0;
};

Press state;

// Closes the raw input however the member ends.
struct RawGuard {
  // Runs on a thrown error too; were the layer left open, open_raw_in would refuse the next
  // member.
  ~RawGuard() { close_raw_in(); }
};

int initialise(const PressArgs& a) {
  if (a.bias == 0) {
    state.in_size = state.second_size = kSmallBuffer;
  } else if (a.bias == 50 || a.bias == 100) {
    state.in_size = state.second_size = kLargeBuffer;
  } else {
    fail(state.ar_error, "Out-of-range bias parameter to press()");
  }
  // The window is cleared here and not for each member: a match that reaches back before a
  // member's start copies what the member before left.
  state.window.assign(kWindowSize, 0);
  if (a.flags & kPressDecompress) {
    state.in_buffer.assign(state.in_size, 0);
    state.out_batch.reserve(kOutputBatch);
  }
  if (a.flags & kPressSecondBuffer) state.second_buffer.assign(state.second_size, 0);
  return huf_allocate_memory() != 0 ? 1 : 0;
}

void terminate() {
  if (state.in_buffer.empty()) return;
  state.window = {};
  state.in_buffer = {};
  state.second_buffer = {};
  state.out_batch = {};
  huf_free_memory();
  state.ar_warning = state.ar_error = nullptr;
}

// Writes what the batch holds; false when the handle took less.
bool flush_out() {
  std::vector<std::uint8_t>& batch = state.out_batch;
  if (batch.empty()) return true;
  const int n = state.host.write ? state.host.write(state.global_out_fh, batch) : -1;
  const bool ok = n == static_cast<int>(batch.size());
  // Cleared after a short write as well: the bytes are dropped, not tried again.
  batch.clear();
  return ok;
}

// Hands a window's output on: to the output function, or to the batch for
// the handle (its room set aside with the other buffers), written when it
// is full.
bool write_out(const PressArgs& a, std::span<const std::uint8_t> data) {
  if (a.output && *a.output) return (*a.output)(data) == static_cast<int>(data.size());
  std::vector<std::uint8_t>& batch = state.out_batch;
  // Eight full windows of 8192 bytes make up 65536, which still fits; the ninth finds no room and
  // has the batch written first.
  if (batch.size() + data.size() > kOutputBatch && !flush_out()) return false;
  batch.insert(batch.end(), data.begin(), data.end());
  return true;
}

int expand_loop(const PressArgs& a) {
  decode_start(state.ar_error);
  const auto window = std::span<std::uint8_t, kWindowSize>(state.window.data(), kWindowSize);
  state.out_batch.clear();
  const auto write_failed = [] {
    fail(state.ar_error, "Can't write output data during decompression phase");
  };
  while (state.origsize != 0) {
    const std::size_t n = std::min<std::size_t>(state.origsize, kWindowSize);
    decode(n, window);
    if (state.host.test_abort && state.host.test_abort()) {
      flush_out();  // what came before the stop is written, as it would have been
      return 1;
    }
    if (!write_out(a, window.first(n))) write_failed();
    if (state.global_out_fh != state.host.standard_output_handle) show_status();
    state.origsize -= static_cast<std::uint32_t>(n);
  }
  if (!flush_out()) write_failed();
  return 0;
}

int expand(const PressArgs& a) {
  const bool have_input = a.input && *a.input;
  if (a.in_handle <= 0 && !have_input) fail(state.ar_error, "Invalid input handle/function argument");
  if (a.out_handle <= 0 && !(a.output && *a.output)) {
    fail(state.ar_error, "Invalid output handle/function argument");
  }
  if (!(a.flags & kPressDecompress)) {
    fail(state.ar_error, "Unrecgonized parameter passed to press()");
  }
  std::uint32_t stored = a.stored_length;
  std::uint16_t last = a.last_fragment;
  state.global_in_fh = -1;
  if (a.in_handle == -1) {
    (*a.input)(&state.global_in_fh, &stored, &state.origsize, &last);
    // The function's return value is not looked at; a handle still at -1 tells that there is no
    // fragment.
    if (state.global_in_fh <= 0) return 1;
  } else {
    state.global_in_fh = a.in_handle;
    state.origsize = a.uncompressed_length;
  }
  // With 10000 stored bytes in a fragment that is not the last, the total becomes 14097 while the
  // fragment length stays 10000. So 4097 are still expected when the fragment is used up, and
  // raw_in_more fetches the next one instead of reporting the end.
  bits.compsize = last ? stored : stored + kFragmentSlack;
  const ReadFn* read = &state.host.read;
  open_raw_in(state.global_in_fh, std::span(state.in_buffer), bits.compsize, stored,
              state.ar_error, state.ar_error, a.input, read);
  int result = 0;
  {
    RawGuard guard;
    state.global_out_fh = a.out_handle;
    result = expand_loop(a);
  }
  if (a.stored_result) *a.stored_result = bits.compsize;
  if (a.uncompressed_result) *a.uncompressed_result = state.origsize;
  return result == 1 ? 1 : 0;
}

}  // namespace

void set_press_host(PressHost host) { state.host = std::move(host); }

int press(const PressArgs& a) {
  state.ar_warning = a.warning ? a.warning : &kTerror;
  state.ar_error = a.error ? a.error : &kTerror;
  // A terminating call without the other flags passes this check, so it may come when nothing is
  // set up.
  if (!(a.flags & kPressInit)) {
    if (((a.flags & kPressDecompress) && state.in_buffer.empty()) ||
        ((a.flags & kPressSecondBuffer) && state.second_buffer.empty())) {
      fail(state.ar_error, "Function press() called w/o proper initilization");
    }
  }
  if (a.flags & kPressInit) return initialise(a);
  if (a.flags & kPressTerminate) {
    terminate();
    return 0;
  }
  return expand(a);
}

void show_status() {
  static constexpr std::array<char, 4> kCycle = {'-', '\\', '|', '/'};
  // The backspace puts the cursor back on the character, so the next step overwrites it.
  const std::array<char, 2> text = {kCycle[state.spinner % 4], '\b'};
  ++state.spinner;
  if (state.host.standard_error) state.host.standard_error(std::string_view(text.data(), 2));
}

void ar_terror(const std::string& message) {
  if (state.host.standard_output) state.host.standard_output(message);
  // The message is out by now, since the exit function ends the program; the throw below keeps the
  // promise not to return when no such function is set.
  if (state.host.exit) state.host.exit(1);
  throw UnpackError(message);
}

}  // namespace unpack
