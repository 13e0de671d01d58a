#include "pack/lh5enc.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "pack/huffman.h"

namespace pack {
namespace {

constexpr std::size_t kWindow = 8192;
constexpr std::size_t kMaxMatch = 256;
constexpr std::size_t kMinMatch = 3;
constexpr int kSymbols = 510;
constexpr int kPositions = 14;
constexpr int kAux = 19;
constexpr int kMaxCodeLength = 16;
constexpr std::size_t kMaxBlock = 0xFFFF;  // symbols a block header can count

// The parse: every position's matches are found (a binary tree, at most
// kMaxDepth nodes deep, compared up to kNiceMatch bytes), and the cheapest
// way through each span of kSpan bytes is chosen over them, each literal and
// match priced by Huffman code lengths: first those of the span before, then
// those of the span's own first choice. A match of kNiceMatch bytes or more
// ends its position's search, and the positions it covers are not searched.
// Lengths above kDense are weighed only at a match's full length; the first
// choice, which only sets the prices, weighs every match at its full length
// alone (it costs little in size and saves a good part of the parse).
constexpr int kMaxDepth = 16;
constexpr std::size_t kNiceMatch = 64;
constexpr std::size_t kDense = 32;
constexpr std::size_t kFirstDense = kMinMatch - 1;
constexpr std::size_t kSpan = 8192;  // bytes parsed at a time, and weighed when cutting blocks

constexpr int kHashBits = 13;
constexpr std::uint32_t kNil = 0xFFFFFFFF;

struct Token {
  std::uint16_t sym;   // 0..255 literal, else 253 + match length
  std::uint16_t dist;  // distance back - 1
};

// How far a and b agree from `len` on, up to `limit`; eight bytes at a time.
inline std::size_t match_length(const std::uint8_t* a, const std::uint8_t* b, std::size_t len,
                                std::size_t limit) {
  while (len + 8 <= limit) {
    std::uint64_t x = 0;
    std::uint64_t y = 0;
    std::memcpy(&x, a + len, 8);
    std::memcpy(&y, b + len, 8);
    if (x != y) {
      const std::uint64_t diff = x ^ y;
      const int bits = std::endian::native == std::endian::little ? std::countr_zero(diff)
                                                                  : std::countl_zero(diff);
      return len + static_cast<std::size_t>(bits / 8);
    }
    len += 8;
  }
  while (len < limit && a[len] == b[len]) ++len;
  return len;
}

// 0 for 0, else the bit length.
int position_symbol(unsigned dist) { return std::bit_width(dist); }

template <std::size_t N>
constexpr std::array<std::uint8_t, N> default_costs(std::uint8_t literal, std::uint8_t other) {
  std::array<std::uint8_t, N> a{};
  for (std::size_t i = 0; i < N; ++i) a[i] = i < 256 ? literal : other;
  return a;
}

// A binary tree of the window's positions for each 3-byte hash, ordered by
// the bytes that follow them, newest at the root: a search walks down from
// the root and meets the longest matches on its way, and rebuilds the tree
// with the new position at its root. Matches are compared up to kNiceMatch
// bytes; one that long is then extended as far as it goes.
class MatchFinder {
 public:
  struct Match {
    std::uint16_t len;
    std::uint16_t dist;  // distance back - 1
  };

  explicit MatchFinder(std::span<const std::uint8_t> d)
      : d_(d), head_(1u << kHashBits, kNil), son_(2 * kCyclic, kNil) {}

  // Enters position p without listing its matches.
  void insert(std::size_t p) { search(p, nullptr); }

  // Enters p and lists its matches, each longer than the one before; the count.
  std::size_t find(std::size_t p, std::array<Match, kMaxMatch>& out) { return search(p, &out); }

 private:
  static constexpr std::size_t kCyclic = kWindow + 1;  // distances up to the window's size

  std::size_t search(std::size_t p, std::array<Match, kMaxMatch>* out) {
    const std::size_t cyc = cyclic_;
    cyclic_ = cyclic_ + 1 == kCyclic ? 0 : cyclic_ + 1;
    std::uint32_t* left = &son_[2 * cyc];       // where the next smaller node goes
    std::uint32_t* right = &son_[2 * cyc + 1];  // where the next larger one goes
    if (p + kMinMatch > d_.size()) {
      *left = *right = kNil;
      return 0;
    }
    const std::uint32_t h = hash(p);
    std::uint32_t cand = head_[h];
    head_[h] = static_cast<std::uint32_t>(p);
    const std::size_t limit = std::min(kNiceMatch, d_.size() - p);
    const std::uint8_t* const cur = d_.data() + p;
    std::size_t left_len = 0;
    std::size_t right_len = 0;
    std::size_t best = kMinMatch - 1;
    std::size_t found = 0;
    for (int depth = kMaxDepth; cand != kNil && p - cand <= kWindow && depth > 0; --depth) {
      const std::size_t delta = p - cand;
      std::uint32_t* const pair = &son_[2 * (cyc >= delta ? cyc - delta : cyc + kCyclic - delta)];
      const std::uint8_t* const m = cur - delta;
      const std::size_t len = match_length(m, cur, std::min(left_len, right_len), limit);
      if (len > best) {
        best = len;
        if (out)
          (*out)[found++] = {static_cast<std::uint16_t>(extend(p, delta, len)),
                             static_cast<std::uint16_t>(delta - 1)};
      }
      if (len == limit) {
        // The same bytes as far as compared: the old node's subtrees are ours.
        *left = pair[0];
        *right = pair[1];
        return found;
      }
      if (m[len] < cur[len]) {
        *left = cand;
        left = &pair[1];
        cand = *left;
        left_len = len;
      } else {
        *right = cand;
        right = &pair[0];
        cand = *right;
        right_len = len;
      }
    }
    *left = *right = kNil;
    return found;
  }

  // A match of kNiceMatch bytes goes on as far as the bytes agree.
  std::size_t extend(std::size_t p, std::size_t delta, std::size_t len) const {
    if (len < kNiceMatch) return len;
    return match_length(d_.data() + p - delta, d_.data() + p, len,
                        std::min(kMaxMatch, d_.size() - p));
  }

  std::uint32_t hash(std::size_t p) const {
    const std::uint32_t v = d_[p] | (d_[p + 1] << 8) | (d_[p + 2] << 16);
    return (v * 2654435761u) >> (32 - kHashBits);
  }

  std::span<const std::uint8_t> d_;
  std::vector<std::uint32_t> head_;
  std::vector<std::uint32_t> son_;  // per position: the smaller and larger subtree
  std::size_t cyclic_ = 0;
};

// Chooses the tokens of the whole input, span by span: collect() finds the
// next span's matches, choose() the cheapest tokens over them at the prices
// set last; choose() may run again at new prices.
class Parser {
 public:
  explicit Parser(std::span<const std::uint8_t> d) : d_(d), finder_(d) {
    first_.reserve(kSpan + kMaxMatch + 1);
    store_.reserve(8 * kSpan);
    best_.resize(kSpan + kMaxMatch + 1);
  }

  bool done() const { return pos_ >= d_.size(); }

  // Bits each symbol and position code takes; unused ones are taken as rare.
  void set_costs(std::span<const std::uint8_t> c_len, std::span<const std::uint8_t> p_len) {
    for (std::size_t i = 0; i < c_cost_.size(); ++i) c_cost_[i] = c_len[i] ? c_len[i] : 14;
    for (std::size_t i = 0; i < p_cost_.size(); ++i) p_cost_[i] = p_len[i] ? p_len[i] : 8;
  }

  // The matches of every position of the next span. A match of kNiceMatch
  // bytes or more is its position's last, and the positions it covers are
  // not searched; the span ends after it when it runs past the span's end.
  void collect() {
    start_ = pos_;
    end_ = std::min(d_.size(), start_ + kSpan);
    first_.clear();
    store_.clear();
    std::size_t p = start_;
    for (; p < end_; ++p) {
      first_.push_back(static_cast<std::uint32_t>(store_.size()));
      const std::size_t found = finder_.find(p, matches_);
      store_.insert(store_.end(), matches_.begin(),
                    matches_.begin() + static_cast<std::ptrdiff_t>(found));
      if (found == 0 || matches_[found - 1].len < kNiceMatch) continue;
      const std::size_t stop = p + matches_[found - 1].len;
      for (++p; p < stop; ++p) {
        first_.push_back(static_cast<std::uint32_t>(store_.size()));
        finder_.insert(p);
      }
      --p;
      end_ = std::max(end_, stop);
    }
    first_.push_back(static_cast<std::uint32_t>(store_.size()));
    pos_ = end_;
  }

  // Appends the cheapest tokens of the span collected last.
  void choose(std::vector<Token>& out, std::size_t dense_to = kDense) {
    const std::size_t n = end_ - start_;
    std::fill(best_.begin(), best_.begin() + static_cast<std::ptrdiff_t>(n + 1), kUnreached);
    best_[0] = 0;
    for (std::size_t at = 0; at < n; ++at) {
      const std::uint8_t byte = d_[start_ + at];
      const std::uint32_t here = cost_at(at);
      relax(at + 1, here + c_cost_[byte], {byte, 0});
      std::size_t len = kMinMatch;
      for (std::uint32_t k = first_[at]; k < first_[at + 1]; ++k) {
        const MatchFinder::Match m = store_[k];
        const std::uint32_t base = here + distance_cost(m.dist);
        // Every length up to kDense; a longer match only at its full length.
        const std::size_t top = std::min<std::size_t>(m.len, n - at);
        if (len <= top && top > dense_to) {
          relax(at + top, base + c_cost_[253 + top],
                {static_cast<std::uint16_t>(253 + top), m.dist});
        }
        for (const std::size_t dense = std::min(top, dense_to); len <= dense; ++len) {
          relax(at + len, base + c_cost_[253 + len],
                {static_cast<std::uint16_t>(253 + len), m.dist});
        }
        len = std::max(len, top + 1);
      }
    }
    const std::size_t first = out.size();
    for (std::size_t at = n; at > 0;) {
      const Token t = token_at(at);
      out.push_back(t);
      at -= t.sym < 256 ? 1 : t.sym - 253u;
    }
    std::reverse(out.begin() + static_cast<std::ptrdiff_t>(first), out.end());
  }

 private:
  // Each position's cheapest way in so far: its cost in the high half, the
  // token that ends there in the low half, so that one minimum keeps both
  // (between equal costs, the smaller token: a literal before a match).
  static constexpr std::uint64_t kUnreached = ~std::uint64_t{0};

  std::uint32_t cost_at(std::size_t at) const {
    return static_cast<std::uint32_t>(best_[at] >> 32);
  }
  Token token_at(std::size_t at) const {
    return {static_cast<std::uint16_t>(best_[at]), static_cast<std::uint16_t>(best_[at] >> 16)};
  }

  void relax(std::size_t at, std::uint32_t cost, Token t) {
    const std::uint64_t v = std::uint64_t{cost} << 32 | std::uint32_t{t.dist} << 16 | t.sym;
    best_[at] = std::min(best_[at], v);
  }

  std::uint32_t distance_cost(unsigned dist) const {
    const int ps = position_symbol(dist);
    return p_cost_[static_cast<std::size_t>(ps)] + static_cast<std::uint32_t>(ps > 1 ? ps - 1 : 0);
  }

  std::span<const std::uint8_t> d_;
  MatchFinder finder_;
  std::size_t pos_ = 0;
  std::size_t start_ = 0;  // the span collected last
  std::size_t end_ = 0;
  std::vector<std::uint32_t> first_;  // per position of the span: its first match in store_
  std::vector<MatchFinder::Match> store_;
  std::vector<std::uint64_t> best_;
  std::array<MatchFinder::Match, kMaxMatch> matches_{};
  std::array<std::uint8_t, kSymbols> c_cost_ = default_costs<kSymbols>(8, 9);
  std::array<std::uint8_t, kPositions> p_cost_ = default_costs<kPositions>(4, 4);
};

class BitWriter {
 public:
  explicit BitWriter(std::vector<std::uint8_t>& out) : out_(out) {}
  void put(int n, unsigned v) {
    if (n == 0) return;
    acc_ = (acc_ << n) | (v & ((1u << n) - 1));
    bits_ += n;
    while (bits_ >= 8) {
      bits_ -= 8;
      out_.push_back(static_cast<std::uint8_t>(acc_ >> bits_));
    }
  }
  void flush() {
    if (bits_ > 0) out_.push_back(static_cast<std::uint8_t>(acc_ << (8 - bits_)));
    bits_ = 0;
  }

 private:
  std::vector<std::uint8_t>& out_;
  std::uint64_t acc_ = 0;
  int bits_ = 0;
};

// Counts bits instead of writing them, to weigh block boundaries.
class BitCounter {
 public:
  void put(int n, unsigned) { bits_ += static_cast<std::size_t>(n); }
  std::size_t bits() const { return bits_; }

 private:
  std::size_t bits_ = 0;
};

struct Freqs {
  std::array<std::uint32_t, kSymbols> c{};
  std::array<std::uint32_t, kPositions> p{};
  std::size_t symbols = 0;
  std::size_t extra_bits = 0;

  void add(const Token& t) {
    ++c[t.sym];
    ++symbols;
    if (t.sym >= 256) {
      const int ps = position_symbol(t.dist);
      ++p[static_cast<std::size_t>(ps)];
      extra_bits += ps > 1 ? static_cast<std::size_t>(ps - 1) : 0;
    }
  }
  void add(const Freqs& o) {
    for (std::size_t i = 0; i < c.size(); ++i) c[i] += o.c[i];
    for (std::size_t i = 0; i < p.size(); ++i) p[i] += o.p[i];
    symbols += o.symbols;
    extra_bits += o.extra_bits;
  }
};

// The codes of one block and how its header writes them.
struct BlockCodes {
  std::array<std::uint8_t, kSymbols> c_len{};
  std::array<std::uint16_t, kSymbols> c_code{};
  std::array<std::uint8_t, kAux> t_len{};
  std::array<std::uint16_t, kAux> t_code{};
  std::array<std::uint8_t, kPositions> p_len{};
  std::array<std::uint16_t, kPositions> p_code{};
  int c_single = -1;  // the one symbol, when only one is used
  int t_single = -1;
  int p_single = -1;

  explicit BlockCodes(const Freqs& f) {
    c_single = build(f.c, c_len, c_code);
    if (c_single < 0) {
      std::array<std::uint32_t, kAux> t_freq{};
      run_lengths([&](int sym, int, unsigned) { ++t_freq[static_cast<std::size_t>(sym)]; });
      t_single = build(t_freq, t_len, t_code);
    }
    p_single = build(f.p, p_len, p_code);
  }

  // Lengths and codes; the symbol when at most one is used, else -1.
  template <std::size_t N>
  static int build(const std::array<std::uint32_t, N>& freq, std::array<std::uint8_t, N>& len,
                   std::array<std::uint16_t, N>& code) {
    const auto used = std::count_if(freq.begin(), freq.end(), [](std::uint32_t v) { return v; });
    if (used < 2) {
      const auto it = std::find_if(freq.begin(), freq.end(), [](std::uint32_t v) { return v; });
      return it == freq.end() ? 0 : static_cast<int>(it - freq.begin());
    }
    huffman_lengths(freq, kMaxCodeLength, len);
    canonical_codes(len, code);
    return -1;
  }

  // The symbol code's lengths as auxiliary symbols: 0 one zero, 1 a run of
  // 3..18 zeros (4 more bits), 2 a run of 20.. zeros (9 more bits), k+2 length k.
  template <typename Emit>
  void run_lengths(Emit emit) const {
    int n = kSymbols;
    while (n > 0 && c_len[static_cast<std::size_t>(n - 1)] == 0) --n;
    int i = 0;
    while (i < n) {
      const int k = c_len[static_cast<std::size_t>(i++)];
      if (k != 0) {
        emit(k + 2, 0, 0);
        continue;
      }
      int count = 1;
      while (i < n && c_len[static_cast<std::size_t>(i)] == 0) ++i, ++count;
      if (count <= 2) {
        for (int j = 0; j < count; ++j) emit(0, 0, 0);
      } else if (count <= 18) {
        emit(1, 4, static_cast<unsigned>(count - 3));
      } else if (count == 19) {
        emit(0, 0, 0);
        emit(1, 4, 15);
      } else {
        emit(2, 9, static_cast<unsigned>(count - 20));
      }
    }
  }
};

template <typename Sink>
void write_pt_len(Sink& out, const std::uint8_t* len, int n, int width, int special) {
  while (n > 0 && len[n - 1] == 0) --n;
  out.put(width, static_cast<unsigned>(n));
  int i = 0;
  while (i < n) {
    const int k = len[i++];
    if (k <= 6) {
      out.put(3, static_cast<unsigned>(k));
    } else {
      out.put(k - 3, (1u << (k - 3)) - 2);
    }
    if (i == special) {
      while (i < 6 && len[i] == 0) ++i;
      out.put(2, static_cast<unsigned>((i - 3) & 3));
    }
  }
}

template <typename Sink>
void write_header(Sink& out, const BlockCodes& b, std::size_t symbols) {
  out.put(16, static_cast<unsigned>(symbols));
  if (b.c_single >= 0) {
    out.put(5, 0);
    out.put(5, 0);
    out.put(9, 0);
    out.put(9, static_cast<unsigned>(b.c_single));
  } else {
    if (b.t_single >= 0) {
      out.put(5, 0);
      out.put(5, static_cast<unsigned>(b.t_single));
    } else {
      write_pt_len(out, b.t_len.data(), kAux, 5, 3);
    }
    int n = kSymbols;
    while (n > 0 && b.c_len[static_cast<std::size_t>(n - 1)] == 0) --n;
    out.put(9, static_cast<unsigned>(n));
    b.run_lengths([&](int sym, int extra_bits, unsigned extra) {
      out.put(b.t_len[static_cast<std::size_t>(sym)], b.t_code[static_cast<std::size_t>(sym)]);
      out.put(extra_bits, extra);
    });
  }
  if (b.p_single >= 0) {
    out.put(4, 0);
    out.put(4, static_cast<unsigned>(b.p_single));
  } else {
    write_pt_len(out, b.p_len.data(), kPositions, 4, -1);
  }
}

Freqs token_freqs(std::span<const Token> tokens) {
  Freqs f;
  for (const Token& t : tokens) f.add(t);
  return f;
}

// Bits a block of these frequencies takes, header included.
std::size_t block_bits(const Freqs& f) {
  const BlockCodes b(f);
  BitCounter counter;
  write_header(counter, b, f.symbols);
  std::size_t bits = counter.bits() + f.extra_bits;
  for (int i = 0; i < kSymbols; ++i)
    bits += std::size_t{f.c[static_cast<std::size_t>(i)]} * b.c_len[static_cast<std::size_t>(i)];
  for (int i = 0; i < kPositions; ++i)
    bits += std::size_t{f.p[static_cast<std::size_t>(i)]} * b.p_len[static_cast<std::size_t>(i)];
  return bits;
}

void write_block(BitWriter& out, std::span<const Token> tokens, const Freqs& f) {
  const BlockCodes b(f);
  write_header(out, b, tokens.size());
  for (const Token& t : tokens) {
    out.put(b.c_len[t.sym], b.c_code[t.sym]);
    if (t.sym < 256) continue;
    const int ps = position_symbol(t.dist);
    out.put(b.p_len[static_cast<std::size_t>(ps)], b.p_code[static_cast<std::size_t>(ps)]);
    if (ps > 1) out.put(ps - 1, t.dist);
  }
}

}  // namespace

std::vector<std::uint8_t> lh5_encode(std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> out;
  out.reserve(data.size() / 2 + 64);
  BitWriter writer(out);
  Parser parser(data);

  // A block grows by segments while one block codes them in fewer bits than
  // two would.
  std::vector<Token> block;
  Freqs block_freq;
  std::size_t block_cost = 0;
  std::vector<Token> segment;
  while (!parser.done()) {
    // The span's tokens at the prices of the segment before, then again at
    // the prices of its own first choice.
    parser.collect();
    segment.clear();
    parser.choose(segment, kFirstDense);
    {
      const BlockCodes first(token_freqs(segment));
      parser.set_costs(first.c_len, first.p_len);
    }
    segment.clear();
    parser.choose(segment);
    const Freqs seg_freq = token_freqs(segment);
    {
      const BlockCodes codes(seg_freq);
      parser.set_costs(codes.c_len, codes.p_len);
    }
    const std::size_t seg_cost = block_bits(seg_freq);
    if (!block.empty()) {
      Freqs joined = block_freq;
      joined.add(seg_freq);
      const std::size_t joined_cost = block_bits(joined);
      if (block.size() + segment.size() <= kMaxBlock && joined_cost <= block_cost + seg_cost) {
        block.insert(block.end(), segment.begin(), segment.end());
        block_freq = joined;
        block_cost = joined_cost;
        continue;
      }
      write_block(writer, block, block_freq);
    }
    block = segment;
    block_freq = seg_freq;
    block_cost = seg_cost;
  }
  if (!block.empty()) write_block(writer, block, block_freq);
  writer.flush();
  return out;
}

}  // namespace pack
