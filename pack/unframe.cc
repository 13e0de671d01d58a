/*
 * Runs the press decoder over one file's fragments and passes the decoded bytes to a sink. The
 * entry points all end in the first press_fragments, which fills the shared `input` and calls
 * press; the callbacks for reading, changing fragment and output find their data there. So only
 * one decode can run at a time, and a sink must not start another. Decoder errors leave press as
 * an exception and become the returned message.
 */
#include "pack/unframe.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "install/unpack/press.h"

namespace pack {
namespace {

// The fragments press reads; handle k + 1 is fragment k.
struct FragmentInput {
  // Borrowed from the caller of press_fragments, as are `read` and `sink`; valid only during that
  // call.
  std::span<const std::uint32_t> sizes;
  const FragmentRead* read = nullptr;
  std::size_t pos = 0;
  const Sink* sink = nullptr;
};

FragmentInput input;

struct DecodeFailed {
  std::string message;
};

// Returns 0 once the fragment is used up, and -1 for an unknown handle or a short read.
int read_fragment(int handle, std::span<std::uint8_t> buf) {
  const auto k = static_cast<std::size_t>(handle - 1);
  if (handle < 1 || k >= input.sizes.size()) return -1;
  const std::size_t size = input.sizes[k];
  // The inner min keeps the subtraction from wrapping below zero. With size 100, pos 90 and a
  // 64-byte buffer, n is 10, and 0 on the next call.
  const std::size_t n = std::min(buf.size(), size - std::min<std::size_t>(size, input.pos));
  if (n > 0 && (*input.read)(k, input.pos, buf.first(n)) != static_cast<long>(n)) return -1;
  input.pos += n;
  return static_cast<int>(n);
}

void ensure_ready() {
  static bool ready = false;
  if (ready) return;
  unpack::PressHost host;
  host.read = read_fragment;
  unpack::set_press_host(std::move(host));
  const unpack::ReportFn error = [](const std::string& m) { throw DecodeFailed{m}; };
  unpack::PressArgs init;
  init.flags = unpack::kPressInit | unpack::kPressDecompress;
  init.error = &error;
  unpack::press(init);
  // Set last, so an initialisation that throws is tried again.
  ready = true;
}

}  // namespace

std::string press_fragments(std::span<const std::uint32_t> stored_sizes, const FragmentRead& read,
                            std::uint32_t size, const Sink& sink) {
  if (stored_sizes.empty()) return "no data";
  ensure_ready();
  input = {stored_sizes, &read, 0, &sink};
  static const unpack::ReportFn error = [](const std::string& m) { throw DecodeFailed{m}; };
  static const unpack::OutputFn output = [](std::span<const std::uint8_t> d) {
    (*input.sink)(d);
    return static_cast<int>(d.size());
  };
  // Moves to the next fragment: handle 1 becomes 2, which is index 1, read from its start. Past
  // the end it reports size 0 and last.
  static const unpack::NextFragmentFn next = [](int* handle, std::uint32_t* stored,
                                                std::uint32_t*, std::uint16_t* last) {
    ++*handle;
    input.pos = 0;
    const auto k = static_cast<std::size_t>(*handle - 1);
    *stored = k < input.sizes.size() ? input.sizes[k] : 0;
    *last = k + 1 >= input.sizes.size();
    if (*last) unpack::update_raw_in(*stored);
    return 0;
  };
  unpack::PressArgs a;
  a.flags = unpack::kPressDecompress;
  a.in_handle = 1;
  a.out_handle = 1;
  a.input = &next;
  a.output = &output;
  a.error = &error;
  a.stored_length = stored_sizes[0];
  a.uncompressed_length = size;
  // A lone fragment is already the last; for split files `next` raises the flag later.
  a.last_fragment = stored_sizes.size() == 1;
  try {
    unpack::press(a);
  } catch (const DecodeFailed& e) {
    // Output already given to the sink is not taken back.
    return e.message;
  }
  return {};
}

std::string press_fragments(std::span<const std::span<const std::uint8_t>> fragments,
                            std::uint32_t size, const Sink& sink) {
  std::vector<std::uint32_t> sizes;
  for (const auto& f : fragments) sizes.push_back(static_cast<std::uint32_t>(f.size()));
  // Needs no bounds check, since read_fragment has cut `into` to what the fragment still holds.
  const FragmentRead read = [&](std::size_t k, std::size_t pos, std::span<std::uint8_t> into) {
    std::memcpy(into.data(), fragments[k].data() + pos, into.size());
    return static_cast<long>(into.size());
  };
  return press_fragments(sizes, read, size, sink);
}

// After an error the result may hold the part decoded so far, so check `error` first; it must not
// be null.
std::vector<std::uint8_t> press_member(std::span<const std::uint8_t> stored, std::uint32_t size,
                                       std::string* error) {
  std::vector<std::uint8_t> out;
  const std::span<const std::uint8_t> one[] = {stored};
  const Sink sink = [&](std::span<const std::uint8_t> d) { out.insert(out.end(), d.begin(), d.end()); };
  *error = press_fragments(one, size, sink);
  return out;
}

}  // namespace pack
