#include "install/unpack/raw.h"

#include <algorithm>
#include <cstring>

#include "install/transfer/calc_crc.h"
#include "install/unpack/io.h"

namespace unpack {

RawIn raw_state;

namespace {

thread_local const RefillFn* refill_elsewhere = nullptr;

// Keeps a fragment that is not the last one from reporting the end of the
// data once its own bytes are used up, so that the next fragment is fetched.
constexpr std::uint32_t kFragmentMargin = kBlockLength + 200;

// Opens the next fragment of a split file.
void next_fragment() {
  RawIn& s = raw_state;
  std::uint32_t uncompressed = 0;
  std::uint16_t last = 0;
  if (s.next_fragment && *s.next_fragment) (*s.next_fragment)(&s.handle, &s.fragment_length, &uncompressed, &last);
  if (last) {
    s.total = s.total_copy;  // as update_raw_in stored it
    bits.compsize = s.total;
  } else {
    s.total = s.total_copy = s.fragment_length + kFragmentMargin;
    bits.compsize = s.total;
  }
  s.fragment_remaining = s.fragment_length;
}

// Checks each block's CRC and removes it; returns the data bytes left.
std::size_t check_and_strip(std::span<std::uint8_t> data) {
  RawIn& s = raw_state;
  std::size_t out = 0;
  for (std::size_t b = 0; b < data.size(); b += kBlockLength) {
    const std::size_t len = std::min(kBlockLength, data.size() - b);
    // A block too short to hold its own CRC cannot be checked.
    if (len < 2 || transfer::updcrc(transfer::kCrcInit, data.subspan(b, len)) != 0) {
      fail(s.error2, "Corrupt input file: raw_in_more");
    }
    if (out != b) std::memmove(data.data() + out, data.data() + b, len - 2);
    out += len - 2;
  }
  return out;
}

}  // namespace

void fail(const ReportFn* report, const std::string& message) {
  if (report && *report) (*report)(message);
  throw UnpackError(message);
}

int open_raw_in(int handle, std::span<std::uint8_t> buffer, std::uint32_t total,
                std::uint32_t fragment_length, const ReportFn* error1,
                const ReportFn* error2, const NextFragmentFn* next_fragment, const ReadFn* read) {
  RawIn& s = raw_state;
  if (s.open) {
    if (error1 && *error1) (*error1)("internal error: raw_in is already open");
    return 1;
  }
  s.handle = handle;
  s.buffer = buffer;
  s.total = s.total_copy = total;
  s.fragment_remaining = s.fragment_length = fragment_length;
  s.fill = s.index = 0;
  s.end_reported = false;
  s.error1 = error1;
  s.error2 = error2;
  s.next_fragment = next_fragment;
  s.read = read;
  s.open = true;
  return 0;
}

void set_raw_in_elsewhere(const RefillFn* refill) { refill_elsewhere = refill; }

int raw_in_more() {
  if (refill_elsewhere != nullptr) return (*refill_elsewhere)();
  return raw_in_more_here();
}

namespace {

// Reads the next bytes of the fragment into `chunk`, checks and strips
// them: the data bytes left.
std::size_t read_block(std::span<std::uint8_t> chunk) {
  RawIn& s = raw_state;
  const int got = (s.read && *s.read) ? (*s.read)(s.handle, chunk) : -1;
  if (got < 0 || static_cast<std::size_t>(got) != chunk.size()) {
    fail(s.error2, "error reading input file");
  }
  s.fragment_remaining -= static_cast<std::uint32_t>(chunk.size());
  s.total -= std::min<std::uint32_t>(s.total, static_cast<std::uint32_t>(chunk.size()));
  return s.embedded_crc ? check_and_strip(chunk) : chunk.size();
}

}  // namespace

long raw_in_read_ahead(std::span<std::uint8_t> into) {
  RawIn& s = raw_state;
  if (s.total == 0 || into.size() != kBlockLength || s.fragment_remaining <= into.size()) {
    return -1;
  }
  return static_cast<long>(read_block(into));
}

int raw_in_take(std::span<std::uint8_t> block, std::size_t fill) {
  RawIn& s = raw_state;
  s.buffer = block;
  s.fill = fill;
  s.index = fill > 0 ? 1 : 0;
  return fill > 0 ? block[0] : -1;
}

int raw_in_more_here(bool may_change_fragment) {
  RawIn& s = raw_state;
  // A block that holds nothing but its CRC gives no byte; read on then.
  for (;;) {
    if (s.total == 0) {
      if (s.end_reported) fail(s.error2, "raw_in_more: attempted to return EOF twice");
      s.end_reported = true;
      s.fill = s.index = 0;
      return -1;
    }
    if (s.fragment_remaining == 0) {
      if (!may_change_fragment) return kRawInNeedsFragment;
      next_fragment();
      if (s.fragment_remaining == 0) continue;
    }
    const std::size_t n = std::min<std::size_t>(s.buffer.size(), s.fragment_remaining);
    s.fill = read_block(s.buffer.first(n));
    s.index = 0;
    if (s.fill > 0) {
      s.index = 1;
      return s.buffer[0];
    }
  }
}

int update_raw_in(std::uint32_t length) {
  RawIn& s = raw_state;
  s.total = s.total_copy = length;
  bits.compsize = length;
  return 0;
}

int close_raw_in() {
  RawIn& s = raw_state;
  if (!s.open) return 1;
  s = RawIn{};
  return 0;
}

}  // namespace unpack
