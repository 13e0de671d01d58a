#include "pack/lh5enc.h"

#include <algorithm>
#include <array>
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
constexpr std::size_t kSegment = 4096;     // symbols weighed at a time when cutting blocks

// Search effort: chains followed per position, shortened once a match is
// good; a match this long ends the search; a 3-byte match this far back costs
// more than three literals, so short matches are weighed against the codes
// of the block before.
constexpr int kMaxChain = 96;
constexpr std::size_t kGoodMatch = 16;
constexpr std::size_t kNiceMatch = 128;
constexpr std::size_t kMaxLazy = 64;
constexpr std::size_t kCheckedMatch = 8;  // shorter matches must cost less than literals

constexpr int kHashBits = 15;
constexpr std::uint32_t kNil = 0xFFFFFFFF;

struct Token {
  std::uint16_t sym;   // 0..255 literal, else 253 + match length
  std::uint16_t dist;  // distance back - 1
};

int position_symbol(unsigned dist) {
  int p = 0;
  while (dist >> p) ++p;
  return p;  // 0 for 0, else bit length
}

template <std::size_t N>
constexpr std::array<std::uint8_t, N> default_costs(std::uint8_t literal, std::uint8_t other) {
  std::array<std::uint8_t, N> a{};
  for (std::size_t i = 0; i < N; ++i) a[i] = i < 256 ? literal : other;
  return a;
}

// Finds matches over the whole input, handing out tokens segment by segment.
class Parser {
 public:
  explicit Parser(std::span<const std::uint8_t> d) : d_(d), head_(1u << kHashBits, kNil), prev_(2 * kWindow, kNil) {}

  bool done() const { return pos_ >= d_.size() && !pending_literal_; }

  // Bits each symbol and position code took in the block before; unused
  // ones are taken as rare.
  void set_costs(std::span<const std::uint8_t> c_len, std::span<const std::uint8_t> p_len) {
    for (std::size_t i = 0; i < c_cost_.size(); ++i) c_cost_[i] = c_len[i] ? c_len[i] : 14;
    for (std::size_t i = 0; i < p_cost_.size(); ++i) p_cost_[i] = p_len[i] ? p_len[i] : 8;
  }

  void parse(std::vector<Token>& out, std::size_t count) {
    const std::size_t n = d_.size();
    while (out.size() < count && pos_ < n) {
      const std::uint32_t head = insert(pos_);
      const std::size_t prev_length = match_length_;
      const std::size_t prev_match = match_start_;
      match_length_ = kMinMatch - 1;
      if (head != kNil && prev_length < kMaxLazy && pos_ - head <= kWindow) {
        match_length_ = longest_match(head, prev_length);
        if (match_length_ >= kMinMatch && match_length_ < kCheckedMatch &&
            !worth(match_length_, pos_ - match_start_ - 1)) {
          match_length_ = kMinMatch - 1;
        }
      }
      if (prev_length >= kMinMatch && match_length_ <= prev_length) {
        const std::size_t at = pos_ - 1;
        out.push_back({static_cast<std::uint16_t>(253 + prev_length),
                       static_cast<std::uint16_t>(at - prev_match - 1)});
        const std::size_t end = at + prev_length;
        for (std::size_t p = pos_ + 1; p < end; ++p) insert(p);
        pos_ = end;
        pending_literal_ = false;
        match_length_ = kMinMatch - 1;
      } else if (pending_literal_) {
        out.push_back({d_[pos_ - 1], 0});
        ++pos_;
      } else {
        pending_literal_ = true;
        ++pos_;
      }
    }
    if (pos_ >= n && pending_literal_ && out.size() < count) {
      out.push_back({d_[pos_ - 1], 0});
      pending_literal_ = false;
    }
  }

 private:
  // Whether a match of `len` bytes `dist` + 1 back codes in fewer bits than
  // its bytes as literals.
  bool worth(std::size_t len, std::size_t dist) const {
    const int ps = position_symbol(static_cast<unsigned>(dist));
    const unsigned match = c_cost_[253 + len] + p_cost_[static_cast<std::size_t>(ps)] + (ps > 1 ? ps - 1 : 0);
    unsigned literals = 0;
    for (std::size_t k = 0; k < len; ++k) literals += c_cost_[d_[pos_ + k]];
    return match < literals;
  }

  std::uint32_t hash(std::size_t p) const {
    const std::uint32_t v = d_[p] | (d_[p + 1] << 8) | (d_[p + 2] << 16);
    return (v * 2654435761u) >> (32 - kHashBits);
  }

  // Enters position p in its chain; the chain's previous head.
  std::uint32_t insert(std::size_t p) {
    if (p + kMinMatch > d_.size()) return kNil;
    const std::uint32_t h = hash(p);
    const std::uint32_t old = head_[h];
    prev_[p & (2 * kWindow - 1)] = old;
    head_[h] = static_cast<std::uint32_t>(p);
    return old;
  }

  // The longest match longer than prev_length, else kMinMatch - 1.
  std::size_t longest_match(std::uint32_t cand, std::size_t prev_length) {
    const std::size_t limit = std::min(kMaxMatch, d_.size() - pos_);
    std::size_t best = std::max(prev_length, kMinMatch - 1);
    if (best >= limit) return kMinMatch - 1;
    const std::uint8_t* const cur = d_.data() + pos_;
    int chain = prev_length >= kGoodMatch ? kMaxChain / 4 : kMaxChain;
    std::size_t found = kMinMatch - 1;
    while (pos_ - cand <= kWindow && chain-- > 0) {
      const std::uint8_t* const m = d_.data() + cand;
      if (m[best] == cur[best] && m[0] == cur[0] && m[1] == cur[1]) {
        std::size_t len = 2;
        while (len < limit && m[len] == cur[len]) ++len;
        if (len > best) {
          best = found = len;
          match_start_ = cand;
          if (len >= std::min(kNiceMatch, limit)) break;
        }
      }
      const std::uint32_t next = prev_[cand & (2 * kWindow - 1)];
      if (next == kNil || next >= cand) break;
      cand = next;
    }
    return found;
  }

  std::span<const std::uint8_t> d_;
  std::vector<std::uint32_t> head_;
  std::vector<std::uint32_t> prev_;
  std::size_t pos_ = 0;
  std::size_t match_length_ = kMinMatch - 1;
  std::size_t match_start_ = 0;
  bool pending_literal_ = false;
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

// Bits a block of these frequencies takes, header included.
std::size_t block_bits(const Freqs& f) {
  const BlockCodes b(f);
  BitCounter counter;
  write_header(counter, b, f.symbols);
  std::size_t bits = counter.bits() + f.extra_bits;
  for (int i = 0; i < kSymbols; ++i) bits += std::size_t{f.c[static_cast<std::size_t>(i)]} * b.c_len[static_cast<std::size_t>(i)];
  for (int i = 0; i < kPositions; ++i) bits += std::size_t{f.p[static_cast<std::size_t>(i)]} * b.p_len[static_cast<std::size_t>(i)];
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
    segment.clear();
    parser.parse(segment, kSegment);
    Freqs seg_freq;
    for (const Token& t : segment) seg_freq.add(t);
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
