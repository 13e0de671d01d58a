// The bit reader of the compressed stream: bits are taken from each byte most
// significant first, and the reader always holds the next 16 bits. It asks
// the raw input for more (raw_in_more) only when those 16 bits need a byte
// the buffer does not hold, which the end-of-data rule of the raw input
// relies on; bytes already in the buffer may be taken ahead.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "install/unpack/raw.h"

namespace unpack {

// The bits held: left-aligned in `acc`; the top 16 are `bitbuf`, the
// `avail - 16` after them are what is left of the last byte fetched.
// Small enough for the decoder to keep in registers while it runs.
struct BitBuf {
  std::uint64_t acc = 0;
  int avail = 16;

  std::uint16_t bitbuf() const { return static_cast<std::uint16_t>(acc >> 48); }
  inline void fillbuf(int n);
  unsigned getbits(int n) {
    if (n <= 0) return 0;
    const auto v = static_cast<unsigned>(acc >> (64 - n));
    fillbuf(n);
    return v;
  }
};

struct BitIn {
  BitBuf buf;
  std::uint32_t compsize = 0;  // raw bytes the reader may still fetch; then zeros
  std::uint32_t zeros = 0;     // zero bytes fed since compsize ran out
  const ReportFn* error = nullptr;  // the decoder's reporter, for data that ends early
};

extern BitIn bits;

// Zero bytes the reader may hold ahead past the end of the data: it holds
// fewer than 24 bits, so a third zero byte means the decoder has taken bits
// that the data does not have.
inline constexpr std::uint32_t kMaxZeroBytes = 2;

// Ends decoding with the corrupt-input error: the data ran out.
[[noreturn]] void data_ends_early();

// The bit reader as the decoder's inner loop holds it, in locals that stay in
// registers: the bits, the raw input's unread bytes and compsize. While the
// buffer holds eight bytes that compsize allows, they are taken in one load;
// that never reaches raw_in_more, so the end of the data and the next
// fragment are met exactly where the byte-wise reader meets them: it takes
// over, a byte at a time, as soon as fewer than 16 bits are held.
struct FastBits {
  // Left-aligned; the bits below `avail` are 0 or, after a load, the
  // stream's next bits, which later loads put there again.
  std::uint64_t acc;
  int avail;
  const std::uint8_t* next;
  const std::uint8_t* end;
  std::uint32_t compsize;

  // From the bit reader's and the raw input's state, and back.
  static FastBits load() {
    const std::uint8_t* const base = raw_state.buffer.data();
    return {bits.buf.acc, bits.buf.avail, base + raw_state.index, base + raw_state.fill,
            bits.compsize};
  }
  void store() const {
    bits.buf.acc = low_cleared();
    bits.buf.avail = avail;
    raw_state.index = static_cast<std::size_t>(next - raw_state.buffer.data());
    bits.compsize = compsize;
  }
  std::uint64_t low_cleared() const {
    return avail > 0 ? acc & (~std::uint64_t{0} << (64 - avail)) : 0;
  }

  std::uint16_t bitbuf() const { return static_cast<std::uint16_t>(acc >> 48); }
  void drop(int n) {
    acc <<= n;
    avail -= n;
    if (avail < 16) refill();
  }
  unsigned getbits(int n) {
    if (n <= 0) return 0;
    const auto v = static_cast<unsigned>(acc >> (64 - n));
    drop(n);
    return v;
  }

  bool can_load() const { return end - next >= 8 && compsize >= 8; }
  // Takes as many whole bytes as fit, at least 56 bits held after; needs
  // can_load(). The fast loop keeps compsize itself.
  void load8() { compsize -= static_cast<std::uint32_t>(load8_bytes()); }
  int load8_bytes() {
    std::uint64_t w = 0;
    std::memcpy(&w, next, sizeof w);
    if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
    const int k = (63 - avail) >> 3;
    acc |= w >> avail;
    avail += 8 * k;
    next += k;
    return k;
  }
  inline void refill();
};

// Takes bytes one at a time until 16 bits are held. Takes the reader by
// value so that the caller's copy never has its address taken and can stay
// in registers.
FastBits refill_bytes(FastBits b);

inline void FastBits::refill() {
  if (can_load()) {
    load8();
  } else {
    *this = refill_bytes(*this);
  }
}

// The next stream byte; 0 once compsize is used up.
inline std::uint8_t fetch_byte() {
  if (bits.compsize == 0) {
    if (++bits.zeros > kMaxZeroBytes) data_ends_early();
    return 0;
  }
  --bits.compsize;
  return static_cast<std::uint8_t>(raw_in());
}

// Drops n bits (n <= 24) and fetches as many bytes as it takes to hold 16 again.
inline void BitBuf::fillbuf(int n) {
  while (avail < n + 16) {
    acc |= static_cast<std::uint64_t>(fetch_byte()) << (56 - avail);
    avail += 8;
  }
  acc <<= n;
  avail -= n;
}

// Clears the bits and fetches the first 16.
void init_getbits();
void fillbuf(int n);
unsigned getbits(int n);
std::uint16_t bitbuf();

}  // namespace unpack
