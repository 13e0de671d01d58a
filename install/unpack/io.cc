/*
 * Holds the shared bit reader and the byte-wise refill FastBits uses when it cannot load eight
 * bytes.
 */
#include "install/unpack/io.h"

namespace unpack {

BitIn bits;

FastBits refill_bytes(FastBits b) {
  b.acc = b.low_cleared();
  while (b.avail < 16) {
    std::uint8_t byte = 0;
    if (b.compsize != 0 && b.next < b.end) {
      byte = *b.next++;
      --b.compsize;
    } else if (b.compsize != 0) {
      // The buffer is used up: the raw input refills it, or reports the end.
      b.store();
      byte = fetch_byte();
      // fetch_byte moved the shared index and compsize, so the local copy is stale.
      b = FastBits::load();
    }
    b.acc |= static_cast<std::uint64_t>(byte) << (56 - b.avail);
    b.avail += 8;
  }
  return b;
}

void init_getbits() {
  bits.buf = BitBuf{};
  bits.zeros = 0;
  // A fresh BitBuf counts 16 zero bits as held; dropping them brings in two bytes.
  bits.buf.fillbuf(16);
}

void data_ends_early() { fail(bits.error, "Corrupt input file: data ends early"); }

void fillbuf(int n) { bits.buf.fillbuf(n); }

unsigned getbits(int n) { return bits.buf.getbits(n); }

std::uint16_t bitbuf() { return bits.buf.bitbuf(); }

}  // namespace unpack
