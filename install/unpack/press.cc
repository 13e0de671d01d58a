#include "install/unpack/press.h"

#include <algorithm>
#include <array>
#include <vector>

#include "install/unpack/huf.h"
#include "install/unpack/io.h"

namespace unpack {
namespace {

constexpr std::size_t kSmallBuffer = 4096;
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
  state.window.assign(kWindowSize, 0);
  if (a.flags & kPressDecompress) state.in_buffer.assign(state.in_size, 0);
  if (a.flags & kPressSecondBuffer) state.second_buffer.assign(state.second_size, 0);
  return huf_allocate_memory() != 0 ? 1 : 0;
}

void terminate() {
  if (state.in_buffer.empty()) return;
  state.window = {};
  state.in_buffer = {};
  state.second_buffer = {};
  huf_free_memory();
  state.ar_warning = state.ar_error = nullptr;
}

int write_out(const PressArgs& a, std::span<const std::uint8_t> data) {
  if (a.output && *a.output) return (*a.output)(data);
  if (!state.host.write) return -1;
  return state.host.write(state.global_out_fh, data);
}

int expand_loop(const PressArgs& a) {
  decode_start(state.ar_error);
  const auto window = std::span<std::uint8_t, kWindowSize>(state.window.data(), kWindowSize);
  while (state.origsize != 0) {
    const std::size_t n = std::min<std::size_t>(state.origsize, kWindowSize);
    decode(n, window);
    if (state.host.test_abort && state.host.test_abort()) return 1;
    const auto chunk = window.first(n);
    if (write_out(a, chunk) != static_cast<int>(n)) {
      fail(state.ar_error, "Can't write output data during decompression phase");
    }
    if (state.global_out_fh != state.host.standard_output_handle) show_status();
    state.origsize -= static_cast<std::uint32_t>(n);
  }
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
    if (state.global_in_fh <= 0) return 1;
  } else {
    state.global_in_fh = a.in_handle;
    state.origsize = a.uncompressed_length;
  }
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
  const std::array<char, 2> text = {kCycle[state.spinner % 4], '\b'};
  ++state.spinner;
  if (state.host.standard_error) state.host.standard_error(std::string_view(text.data(), 2));
}

void ar_terror(const std::string& message) {
  if (state.host.standard_output) state.host.standard_output(message);
  if (state.host.exit) state.host.exit(1);
  throw UnpackError(message);
}

}  // namespace unpack
