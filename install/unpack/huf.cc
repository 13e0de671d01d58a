#include "install/unpack/huf.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#include "install/unpack/io.h"

namespace unpack {
namespace {

constexpr int kMinMatch = 3;
constexpr std::ptrdiff_t kMaxMatch = 256;

// The decoder's own copy of the output: the 8192 bytes before this call's
// output, then the output itself, in a row so that a match never wraps; the
// slack after the end takes a match that runs past the output, and what a
// copy writes past a match. Output is added at the end until the room runs
// out; then the last 8192 bytes move to the front.
constexpr std::size_t kHistory = 9 * kWindowSize;
constexpr std::size_t kCopyStep = 8;
constexpr std::size_t kWideStep = 16;  // the fast loop's copies: see copy_match_wide
// What the fast loop writes past the output's end at most: a literal and a
// match, and what its copy writes past that.
constexpr std::size_t kSlack = 1 + kMaxMatch + 2 * kWideStep;

// Fast lookups: a symbol with its code length in one entry (value · 64 +
// length), or a tree node (at least the alphabet's size, length 0).
constexpr unsigned kValueShift = kEntryValueShift;
constexpr unsigned kLengthMask = kEntryLengthMask;

struct Tables {
  TreeLinks tree;
  std::array<std::uint8_t, kSymbols> c_len{};
  std::array<std::uint8_t, kAuxSymbols> pt_len{};  // auxiliary, then position code
  std::array<std::uint16_t, 1 << kAuxTableBits> pt_table{};
  std::array<std::uint16_t, 1 << kSymbolTableBits> c_fast{};
  std::array<std::uint16_t, 1 << kAuxTableBits> p_fast{};
  std::array<std::uint32_t, 1 << kSymbolTableBits> joint{};
  std::array<std::uint8_t, kHistory + kSlack> history{};
};

struct Huf {
  std::unique_ptr<Tables> t;
  std::uint16_t blocksize = 0;  // symbols left in the current block
  std::int16_t match_left = 0;  // bytes of a match still to copy
  unsigned match_offset = 0;    // how far back it copies from, 1..8192
  std::size_t end = 0;          // where the history's output ends
  bool continues = false;       // the history ends in the caller's window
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
    t.c_fast.fill(static_cast<std::uint16_t>(v << kValueShift));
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
  make_table(t.c_len, kSymbolTableBits, t.c_fast, t.tree, huf.error, true);
}

void read_block_header(BitBuf& b) {
  huf.blocksize = static_cast<std::uint16_t>(b.getbits(16));
  read_pt_len(b, kAuxSymbols, 5, 3);
  read_c_len(b);
  read_pt_len(b, kPositions, 4, -1);
}

// The fast lookup of a code: each table entry that is a symbol gets its
// code length beside it.
template <std::size_t N>
void make_fast(const std::array<std::uint16_t, N>& table, std::span<const std::uint8_t> lengths,
               std::array<std::uint16_t, N>& fast) {
  const auto alphabet = static_cast<std::uint16_t>(lengths.size());
  for (std::size_t i = 0; i < N; ++i) {
    const std::uint16_t v = table[i];
    fast[i] = static_cast<std::uint16_t>(v << kValueShift | (v < alphabet ? lengths[v] : 0));
  }
}

// The fast loop's lookup: what the next 12 bits begin with. A literal's
// entry holds the literal and its code length; where a match's code and its
// position's code both lie in the 12 bits, the entry holds the match's
// length, the position, the count of its extra bits and the bits of all
// three together, so that a match takes one lookup and one shift. Any other
// code (longer, or a position that reaches past the 12 bits) is 0 and goes
// the usual way.
constexpr unsigned kJointLiteral = 1u << 6;
constexpr unsigned kJointMatch = 1u << 7;
constexpr unsigned kJointShiftMask = 63;
constexpr unsigned kJointValueShift = 8;  // the literal, or the length less 3
constexpr unsigned kJointPositionShift = 16;
constexpr unsigned kJointExtraShift = 20;

// Built a code at a time: a code of length L owns a run of 2^(12 - L)
// entries, and a match's run splits into the runs of the positions' codes
// that fit after it. A block of a small file pays a few thousand stores for
// it, not a lookup for each entry.
void make_joint(Tables& t) {
  constexpr unsigned kSize = 1u << kSymbolTableBits;
  for (unsigned i = 0; i < kSize;) {
    const unsigned ce = t.c_fast[i];
    const unsigned c = ce >> kValueShift;
    const unsigned c_len = ce & kLengthMask;
    if (c_len == 0 || c >= static_cast<unsigned>(kSymbols)) {
      t.joint[i++] = 0;  // a tree below, or a code of no length
      continue;
    }
    const unsigned rest = kSymbolTableBits - c_len;  // the bits after the code
    const unsigned run = 1u << rest;
    std::uint32_t* const entries = t.joint.data() + i;
    if (c < 256) {
      std::fill_n(entries, run, c << kJointValueShift | kJointLiteral | c_len);
      i += run;
      continue;
    }
    // The position's code from the bits after the match's; the bits past
    // the 12 read as 0, which a code that ends inside the 12 ignores.
    for (unsigned j = 0; j < run;) {
      const unsigned after =
          rest >= kAuxTableBits ? j >> (rest - kAuxTableBits) : j << (kAuxTableBits - rest);
      const unsigned pe = t.p_fast[after];
      const unsigned p = pe >> kValueShift;
      const unsigned p_len = pe & kLengthMask;
      if (p_len == 0 || p_len > rest || p >= static_cast<unsigned>(kPositions)) {
        entries[j++] = 0;
        continue;
      }
      const unsigned extra = p > 1 ? p - 1 : 0;
      const unsigned sub = 1u << (rest - p_len);
      std::fill_n(entries + j, sub,
                  (c - 256) << kJointValueShift | kJointMatch | p << kJointPositionShift |
                      extra << kJointExtraShift | (c_len + p_len + extra));
      j += sub;
    }
    i += run;
  }
}

// The next block's header, read through the module's bit reader.
void read_block(Tables& t) {
  read_block_header(bits.buf);
  make_fast(t.pt_table, std::span(t.pt_len).first(kPositions), t.p_fast);
  make_joint(t);
}

// The code whose fast entry `e` is: the entry's symbol, else the tree below
// it. Drops the code's length from `acc` and does not refill.
template <int kBits>
[[gnu::always_inline]] inline unsigned take_entry(std::uint64_t& acc, int& avail, unsigned e,
                                                  std::span<const std::uint8_t> lengths,
                                                  const TreeLinks& tree) {
  unsigned j = e >> kValueShift;
  unsigned len = e & kLengthMask;
  if (len == 0) {
    j = walk(tree, j, static_cast<unsigned>(lengths.size()), static_cast<std::uint16_t>(acc >> 48),
             1u << (15 - kBits));
    len = lengths[j];
  }
  acc <<= len;
  avail -= static_cast<int>(len);
  return j;
}

template <std::size_t N>
[[gnu::always_inline]] inline unsigned take_code(std::uint64_t& acc, int& avail,
                                                 const std::array<std::uint16_t, N>& fast,
                                                 std::span<const std::uint8_t> lengths,
                                                 const TreeLinks& tree) {
  constexpr int kBits = std::countr_zero(N);
  return take_entry<kBits>(acc, avail, fast[acc >> (64 - kBits)], lengths, tree);
}

[[gnu::always_inline]] inline unsigned take_c(std::uint64_t& acc, int& avail, const Tables& t) {
  return take_code(acc, avail, t.c_fast, t.c_len, t.tree);
}

[[gnu::always_inline]] inline unsigned take_p(std::uint64_t& acc, int& avail, const Tables& t) {
  return take_code(acc, avail, t.p_fast, std::span(t.pt_len).first(kPositions), t.tree);
}

// A position symbol's distance: 0, or 2^(p-1) and p - 1 more bits (p 0
// and 1 have none, so `extra` is 0 for them). Without a branch: 2^p / 2
// is 0 for p 0.
inline unsigned distance(unsigned p, unsigned extra) { return ((1u << p) >> 1) + extra; }

// One symbol, or one distance, refilling after each code.
[[gnu::always_inline]] inline unsigned decode_c(FastBits& b, const Tables& t) {
  const unsigned j = take_c(b.acc, b.avail, t);
  if (b.avail < 16) b.refill();
  return j;
}

[[gnu::always_inline]] inline unsigned decode_p(FastBits& b, const Tables& t) {
  const unsigned j = take_p(b.acc, b.avail, t);
  if (b.avail < 16) b.refill();
  return distance(j, b.getbits(static_cast<int>(j) - 1));
}

// Copies n bytes from `offset` back, eight at a time; may write up to
// kCopyStep - 1 bytes past the end, into room the history keeps for it. A
// copy from fewer than eight bytes back repeats a pattern: once a whole
// number of its periods, eight bytes or more, has been written byte by
// byte, the rest copies eight at a time from that far back.
inline void copy_match(std::uint8_t* out, unsigned offset, std::size_t n) {
  std::size_t k = 0;
  if (offset < kCopyStep) {
    const std::uint8_t* const src = out - offset;
    unsigned period = offset;
    while (period < kCopyStep) period += offset;
    for (; k < n && k < period; ++k) out[k] = src[k];
    offset = period;
  }
  const std::uint8_t* const src = out - offset;
  for (; k < n; k += kCopyStep) std::memcpy(out + k, src + k, kCopyStep);
}

// The fast loop's copy: from 32 bytes back or more, 32 at a time, else from
// sixteen or more, sixteen at a time, the first without a test, so that a
// short match is one load and one store; may write up to 2 * kWideStep - 1
// bytes past the end, which the history's slack allows for. Nearer matches
// go to copy_match.
[[gnu::always_inline]] inline void copy_match_wide(std::uint8_t* out, unsigned offset,
                                                   std::size_t n) {
  if (offset < kWideStep) {
    copy_match(out, offset, n);
    return;
  }
  const std::uint8_t* const src = out - offset;
  std::size_t k = 0;
  if (offset >= 2 * kWideStep) {
    do {
      std::memcpy(out + k, src + k, 2 * kWideStep);
      k += 2 * kWideStep;
    } while (k < n);
    return;
  }
  do {
    std::memcpy(out + k, src + k, kWideStep);
    k += kWideStep;
  } while (k < n);
}

// What the fast loop changes: the bits, the output, the block, and the part
// of its last match that lies past the output (left bytes from offset
// back), which the next call copies again in its place.
struct Run {
  FastBits b;
  std::uint8_t* out;
  std::uint16_t blocksize;
  int left = 0;
  unsigned offset = 0;
};

// Symbols while the input buffer holds a whole symbol's bits and the output
// two bytes to go: no bound is checked inside, and a match that runs past
// the output goes on into the history's slack. A symbol, its position and
// their extra bits take at most 16 + 16 + 12 bits, and a load leaves at
// least 56. Out of line and by value, so that its loop has the
// registers to itself.
[[gnu::noinline]] Run decode_fast(Run r, std::uint8_t* const stop, const Tables& t) {
  FastBits b = r.b;
  const std::ptrdiff_t loadable = std::min<std::ptrdiff_t>(b.end - b.next, b.compsize) - 16;
  if (loadable < 0 || stop - r.out < 2) return r;
  const std::uint8_t* const first = b.next;
  const std::uint8_t* const last = b.next + loadable;  // the last place a first load may start
  std::uint8_t* out = r.out;
  std::uint8_t* const out_last = stop - 2;
  unsigned blocksize = r.blocksize;
  unsigned offset = 0;
  // The next symbol's entry is looked up as soon as the bits before it are
  // dropped, before the load: a load only adds bits below those that two
  // literals (24 bits taken), a literal and a joint match (12 + 24), or a
  // symbol and its position the usual way (44) leave in place, at least the
  // 12 the lookup needs.
  const auto next_entry = [&] { return t.joint[b.acc >> (64 - kSymbolTableBits)]; };
  const auto drop = [&](unsigned bits) {
    b.acc <<= bits;
    b.avail -= static_cast<int>(bits);
  };
  std::uint32_t e = next_entry();
  while (blocksize >= 2 && out <= out_last && b.next <= last) {
    b.load8_bytes();
    if (e & kJointLiteral) {
      // A second literal from the same load; anything else after it loads
      // again.
      --blocksize;
      drop(e & kJointShiftMask);
      *out++ = static_cast<std::uint8_t>(e >> kJointValueShift);
      e = next_entry();
      if (e & kJointLiteral) {
        --blocksize;
        drop(e & kJointShiftMask);
        *out++ = static_cast<std::uint8_t>(e >> kJointValueShift);
        e = next_entry();
        continue;
      }
      b.load8_bytes();
    }
    --blocksize;
    std::size_t n = 0;
    unsigned d = 0;
    if (e & kJointMatch) {
      // The match's length, its position and the position's extra bits,
      // which end the bits the entry takes.
      const unsigned bits = e & kJointShiftMask;
      const unsigned p = (e >> kJointPositionShift) & 15;
      const unsigned extra_mask = (1u << ((e >> kJointExtraShift) & 15)) - 1;
      n = ((e >> kJointValueShift) & 0xFF) + kMinMatch;
      d = distance(p, static_cast<unsigned>(b.acc >> (64 - bits)) & extra_mask);
      drop(bits);
    } else {
      // A code longer than the lookup, or a position that runs past it.
      const unsigned c = take_entry<kSymbolTableBits>(
          b.acc, b.avail, t.c_fast[b.acc >> (64 - kSymbolTableBits)], t.c_len, t.tree);
      if (c < 256) {
        *out++ = static_cast<std::uint8_t>(c);
        e = next_entry();
        continue;
      }
      n = c - (256 - kMinMatch);
      const unsigned p = take_p(b.acc, b.avail, t);
      const int extra = p > 1 ? static_cast<int>(p) - 1 : 0;
      d = distance(p, extra ? static_cast<unsigned>(b.acc >> (64 - extra)) : 0);
      drop(static_cast<unsigned>(extra));
    }
    e = next_entry();
    offset = d + 1;
    copy_match_wide(out, offset, n);
    out += n;
  }
  b.compsize = r.b.compsize - static_cast<std::uint32_t>(b.next - first);
  if (b.avail < 16) b.refill();
  const int past = out > stop ? static_cast<int>(out - stop) : 0;
  return {b, out - past, static_cast<std::uint16_t>(blocksize), past, offset};
}

// Decodes into out .. stop, in the history: the state lives in locals while
// decoding, so that it stays in registers, and goes back to the module's
// state on the way out. After an error it is not needed.
void decode_into(std::uint8_t* out, std::uint8_t* const stop, Tables& t) {
  FastBits b = FastBits::load();
  std::uint16_t blocksize = huf.blocksize;
  int left = huf.match_left;
  unsigned offset = huf.match_offset;
  for (;;) {
    if (left > 0) {
      // A match that reaches past the output goes on in the next call.
      const auto n = std::min(static_cast<std::size_t>(left), static_cast<std::size_t>(stop - out));
      copy_match(out, offset, n);
      out += n;
      left -= static_cast<int>(n);
      if (out == stop) break;
    }
    if (stop - out >= 2) {
      const Run run = decode_fast({b, out, blocksize}, stop, t);
      b = run.b;
      out = run.out;
      blocksize = run.blocksize;
      if (run.left > 0) {
        left = run.left;
        offset = run.offset;
      }
      if (out == stop) break;
    }
    if (blocksize == 0) {
      b.store();
      read_block(t);
      b = FastBits::load();
      blocksize = huf.blocksize;
    }
    --blocksize;
    const unsigned c = decode_c(b, t);
    if (c < 256) {
      *out++ = static_cast<std::uint8_t>(c);
      if (out == stop) break;
    } else {
      left = static_cast<int>(c) - (256 - kMinMatch);
      offset = decode_p(b, t) + 1;
    }
  }
  b.store();
  huf.blocksize = blocksize;
  huf.match_left = static_cast<std::int16_t>(left);
  huf.match_offset = offset;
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
  bits.error = error;
  init_getbits();
  huf.blocksize = 0;
}

void decode_start(const ReportFn* error) {
  huf_decode_start(error);
  huf.match_left = 0;
  huf.continues = false;
}

unsigned decode_p() {
  FastBits b = FastBits::load();
  const unsigned d = decode_p(b, *huf.t);
  b.store();
  return d;
}

void decode(std::size_t count, std::span<std::uint8_t, kWindowSize> window) {
  if (count == 0) return;
  count = std::min(count, kWindowSize);
  Tables& t = *huf.t;
  std::uint8_t* const h = t.history.data();
  // The 8192 bytes before the output must be the window as the caller holds
  // it: after a full window they are, else (a new member, a short call) the
  // window is taken in.
  if (!huf.continues) {
    std::memcpy(h, window.data(), kWindowSize);
    huf.end = kWindowSize;
  } else if (huf.end + kWindowSize > kHistory) {
    std::memmove(h, h + huf.end - kWindowSize, kWindowSize);
    huf.end = kWindowSize;
  }
  std::uint8_t* const first = h + huf.end;
  decode_into(first, first + count, t);
  std::memcpy(window.data(), first, count);
  huf.end += count;
  huf.continues = count == kWindowSize;
}

}  // namespace unpack
