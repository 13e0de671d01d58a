#include "install/unpack/huf.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "install/unpack/io.h"

namespace unpack {
namespace {

constexpr int kMinMatch = 3;
constexpr unsigned kWindowMask = kWindowSize - 1;

struct Tables {
  TreeLinks tree;
  std::array<std::uint8_t, kSymbols> c_len{};
  std::array<std::uint8_t, kAuxSymbols> pt_len{};  // auxiliary, then position code
  std::array<std::uint16_t, 1 << kSymbolTableBits> c_table{};
  std::array<std::uint16_t, 1 << kAuxTableBits> pt_table{};
};

struct Huf {
  std::unique_ptr<Tables> t;
  std::uint16_t blocksize = 0;  // symbols left in the current block
  std::int16_t match_left = 0;  // bytes of a match still to copy
  unsigned match_src = 0;
  const ReportFn* error = nullptr;
};

Huf huf;

// Auxiliary or position code lengths: count width w, special index s.
void read_pt_len(BitBuf& b, int m, int w, int s) {
  Tables& t = *huf.t;
  const unsigned n = b.getbits(w);
  if (n == 0) {
    const unsigned v = b.getbits(w);
    if (v >= static_cast<unsigned>(m)) fail(huf.error, "Bad table");
    std::fill(t.pt_len.begin(), t.pt_len.begin() + m, 0);
    t.pt_table.fill(static_cast<std::uint16_t>(v));
    return;
  }
  if (n > static_cast<unsigned>(m)) fail(huf.error, "Bad table");
  unsigned i = 0;
  while (i < n) {
    unsigned len = b.bitbuf() >> 13;
    if (len == 7) {
      for (unsigned mask = 1u << 12; mask != 0 && (b.bitbuf() & mask); mask >>= 1) ++len;
    }
    b.fillbuf(len < 7 ? 3 : static_cast<int>(len) - 3);
    t.pt_len[i++] = static_cast<std::uint8_t>(len);
    if (static_cast<int>(i) == s) {
      // Encoders write this count even when the lengths end at i, so the
      // zeros may run past n; only the alphabet bounds them.
      const unsigned zeros = b.getbits(2);
      if (i + zeros > static_cast<unsigned>(m)) fail(huf.error, "Bad table");
      for (unsigned k = 0; k < zeros; ++k) t.pt_len[i++] = 0;
    }
  }
  if (i < static_cast<unsigned>(m)) std::fill(t.pt_len.begin() + i, t.pt_len.begin() + m, 0);
  make_table(std::span(t.pt_len).first(static_cast<std::size_t>(m)), kAuxTableBits, t.pt_table,
             t.tree, huf.error);
}

// Walks the tree below a table entry, testing the bits from `bit` down.
inline unsigned walk(const TreeLinks& tree, unsigned j, unsigned limit, std::uint16_t bitbuf,
                     unsigned bit) {
  while (j >= limit) {
    j = (bitbuf & bit) ? tree.right[j] : tree.left[j];
    bit >>= 1;
  }
  return j;
}

void read_c_len(BitBuf& b) {
  Tables& t = *huf.t;
  const unsigned n = b.getbits(9);
  if (n == 0) {
    const unsigned v = b.getbits(9);
    if (v >= static_cast<unsigned>(kSymbols)) fail(huf.error, "Bad table");
    t.c_len.fill(0);
    t.c_table.fill(static_cast<std::uint16_t>(v));
    return;
  }
  if (n > static_cast<unsigned>(kSymbols)) fail(huf.error, "Bad table");
  unsigned i = 0;
  while (i < n) {
    const unsigned k = walk(t.tree, t.pt_table[b.bitbuf() >> 8], kAuxSymbols, b.bitbuf(), 0x80);
    b.fillbuf(t.pt_len[k]);
    if (k <= 2) {
      const unsigned zeros = k == 0 ? 1 : k == 1 ? b.getbits(4) + 3 : b.getbits(9) + 20;
      if (i + zeros > static_cast<unsigned>(kSymbols)) fail(huf.error, "Bad table");
      std::fill_n(t.c_len.begin() + i, zeros, 0);
      i += zeros;
    } else {
      t.c_len[i++] = static_cast<std::uint8_t>(k - 2);
    }
  }
  std::fill(t.c_len.begin() + i, t.c_len.end(), 0);
  make_table(t.c_len, kSymbolTableBits, t.c_table, t.tree, huf.error);
}

void read_block_header(BitBuf& b) {
  huf.blocksize = static_cast<std::uint16_t>(b.getbits(16));
  read_pt_len(b, kAuxSymbols, 5, 3);
  read_c_len(b);
  read_pt_len(b, kPositions, 4, -1);
}

// One symbol; the caller has read the block header when one was due.
inline unsigned decode_c(BitBuf& b, const Tables& t) {
  const std::uint16_t bb = b.bitbuf();
  const unsigned j = walk(t.tree, t.c_table[bb >> 4], kSymbols, bb, 0x8);
  b.fillbuf(t.c_len[j]);
  return j;
}

inline unsigned decode_p(BitBuf& b, const Tables& t) {
  const std::uint16_t bb = b.bitbuf();
  const unsigned j = walk(t.tree, t.pt_table[bb >> 8], kPositions, bb, 0x80);
  b.fillbuf(t.pt_len[j]);
  if (j == 0) return 0;
  return (1u << (j - 1)) + b.getbits(static_cast<int>(j) - 1);
}

}  // namespace

int huf_allocate_memory() {
  if (!huf.t) huf.t = std::make_unique<Tables>();
  return 0;
}

int huf_free_memory() {
  huf.t.reset();
  return 0;
}

void huf_decode_start(const ReportFn* error) {
  huf_allocate_memory();
  huf.error = error;
  init_getbits();
  huf.blocksize = 0;
}

void decode_start(const ReportFn* error) {
  huf_decode_start(error);
  huf.match_left = 0;
}

unsigned decode_p() { return decode_p(bits.buf, *huf.t); }

void decode(std::size_t count, std::span<std::uint8_t, kWindowSize> window) {
  if (count == 0) return;
  count = std::min(count, kWindowSize);
  std::uint8_t* const w = window.data();
  const Tables& t = *huf.t;
  // The state lives in locals while decoding, so that it stays in registers
  // (the window's byte stores could alias anything in memory); it goes back
  // to the module's state on the way out. After an error it is not needed.
  BitBuf b = bits.buf;
  std::uint16_t blocksize = huf.blocksize;
  std::size_t r = 0;
  unsigned src = huf.match_src;
  int left = huf.match_left;
  const auto finish = [&] {
    bits.buf = b;
    huf.blocksize = blocksize;
    huf.match_left = static_cast<std::int16_t>(left);
    huf.match_src = src;
  };
  for (;;) {
    // A match: copied at once when it fits before `count` and its source
    // does not wrap round the window; else byte by byte with the checks.
    if (left > 0) {
      const auto n = static_cast<std::size_t>(left);
      if (r + n <= count && src + n <= kWindowSize) {
        if (src >= r + n || src + n <= r) {
          std::memcpy(w + r, w + src, n);
        } else if (src > r) {
          std::memmove(w + r, w + src, n);
        } else {
          for (std::size_t k = 0; k < n; ++k) w[r + k] = w[src + k];
        }
        r += n;
        src = (src + static_cast<unsigned>(n)) & kWindowMask;
        left = 0;
      } else {
        while (left > 0 && r < count) {
          w[r++] = w[src];
          src = (src + 1) & kWindowMask;
          --left;
        }
      }
      if (r == count) return finish();
    }
    if (blocksize == 0) {
      bits.buf = b;
      read_block_header(bits.buf);
      b = bits.buf;
      blocksize = huf.blocksize;
    }
    --blocksize;
    const unsigned c = decode_c(b, t);
    if (c < 256) {
      w[r++] = static_cast<std::uint8_t>(c);
      if (r == count) return finish();
    } else {
      left = static_cast<int>(c) - (256 - kMinMatch);
      src = (static_cast<unsigned>(r) - decode_p(b, t) - 1) & kWindowMask;
    }
  }
}

}  // namespace unpack
