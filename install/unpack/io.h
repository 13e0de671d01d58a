// The bit reader of the compressed stream: bits are taken from each byte most
// significant first, and the reader always holds the next 16 bits. It fetches
// a byte only when those 16 bits need it, which the end-of-data rule of the
// raw input relies on.
#pragma once

#include <cstdint>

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
};

extern BitIn bits;

// Zero bytes the reader may hold ahead past the end of the data: it holds
// fewer than 24 bits, so a third zero byte means the decoder has taken bits
// that the data does not have.
inline constexpr std::uint32_t kMaxZeroBytes = 2;

// Ends decoding with the corrupt-input error: the data ran out.
[[noreturn]] void data_ends_early();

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
