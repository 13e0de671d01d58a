#include "install/unpack/io.h"

namespace unpack {

BitIn bits;

void init_getbits() {
  bits.buf = BitBuf{};
  bits.zeros = 0;
  bits.buf.fillbuf(16);
}

void data_ends_early() { fail(raw_state.error2, "Corrupt input file: data ends early"); }

void fillbuf(int n) { bits.buf.fillbuf(n); }

unsigned getbits(int n) { return bits.buf.getbits(n); }

std::uint16_t bitbuf() { return bits.buf.bitbuf(); }

}  // namespace unpack
