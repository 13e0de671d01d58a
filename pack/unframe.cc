#include "pack/unframe.h"

#include <algorithm>
#include <cstring>

#include "install/unpack/press.h"

namespace pack {
namespace {

// The fragments press reads; handle k + 1 is fragment k.
struct MemoryInput {
  std::span<const std::span<const std::uint8_t>> fragments;
  std::size_t pos = 0;
  const Sink* sink = nullptr;
};

MemoryInput input;

struct DecodeFailed {
  std::string message;
};

int read_fragment(int handle, std::span<std::uint8_t> buf) {
  const auto k = static_cast<std::size_t>(handle - 1);
  if (handle < 1 || k >= input.fragments.size()) return -1;
  const auto f = input.fragments[k];
  const std::size_t n = std::min(buf.size(), f.size() - std::min(f.size(), input.pos));
  if (n > 0) std::memcpy(buf.data(), f.data() + input.pos, n);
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
  ready = true;
}

}  // namespace

std::string press_fragments(std::span<const std::span<const std::uint8_t>> fragments,
                            std::uint32_t size, const Sink& sink) {
  if (fragments.empty()) return "no data";
  ensure_ready();
  input = {fragments, 0, &sink};
  static const unpack::ReportFn error = [](const std::string& m) { throw DecodeFailed{m}; };
  static const unpack::OutputFn output = [](std::span<const std::uint8_t> d) {
    (*input.sink)(d);
    return static_cast<int>(d.size());
  };
  static const unpack::NextFragmentFn next = [](int* handle, std::uint32_t* stored,
                                                std::uint32_t*, std::uint16_t* last) {
    ++*handle;
    input.pos = 0;
    const auto k = static_cast<std::size_t>(*handle - 1);
    *stored = k < input.fragments.size() ? static_cast<std::uint32_t>(input.fragments[k].size()) : 0;
    *last = k + 1 >= input.fragments.size();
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
  a.stored_length = static_cast<std::uint32_t>(fragments[0].size());
  a.uncompressed_length = size;
  a.last_fragment = fragments.size() == 1;
  try {
    unpack::press(a);
  } catch (const DecodeFailed& e) {
    return e.message;
  }
  return {};
}

std::vector<std::uint8_t> press_member(std::span<const std::uint8_t> stored, std::uint32_t size,
                                       std::string* error) {
  std::vector<std::uint8_t> out;
  const std::span<const std::uint8_t> one[] = {stored};
  const Sink sink = [&](std::span<const std::uint8_t> d) { out.insert(out.end(), d.begin(), d.end()); };
  *error = press_fragments(one, size, sink);
  return out;
}

}  // namespace pack
