#include "pack/lh5enc.h"

#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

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
// match priced by the Huffman code lengths of the span before. The first
// span has none before it: it is chosen at rough prices first, then again at
// the prices of that first choice. A match of kNiceMatch bytes or more ends
// its position's search, and the positions it covers are not searched,
// only entered in the tree; entering one stops at kInsertNice bytes alike
// (the walks in long repeats were a good part of the time). Past those
// bytes the tree's order is then rough, so a search never takes more than
// kInsertNice bytes of a node as known without comparing them.
// Lengths above kDense are weighed only at a match's full length; the first
// choice, which only sets the prices, weighs every match at its full length
// alone (it costs little in size and saves a good part of the parse).
constexpr int kMaxDepth = 24;
constexpr std::size_t kNiceMatch = 128;
constexpr std::size_t kInsertNice = 32;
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
  // A search meets at most one new longest match per node it visits.
  static constexpr std::size_t kMostFound = kMaxDepth;

  // head and son are kept from input to input; their contents are not.
  MatchFinder(std::span<const std::uint8_t> d, std::vector<std::uint32_t>& head,
              std::vector<std::uint32_t>& son)
      : d_(d), head_(head), son_(son) {
    head_.assign(1u << kHashBits, kNil);
    son_.assign(2 * kRing, kNil);
  }

  // Enters position p without listing its matches, comparing up to
  // kInsertNice bytes only.
  void insert(std::size_t p) {
    std::array<Match, kMostFound> scratch;
    search(p, scratch.data(), kInsertNice);
  }

  // Enters p and writes its matches to out (room for kMostFound), each
  // longer than the one before; the count.
  std::size_t find(std::size_t p, Match* out) { return search(p, out, kNiceMatch); }

 private:
  // Each position's two subtrees, kept in a ring indexed by the position's
  // low bits; the ring is longer than the window, so no slot in reach is reused.
  static constexpr std::size_t kRing = 2 * kWindow;
  static_assert(std::has_single_bit(kRing));
  static std::size_t slot(std::size_t pos) { return 2 * (pos & (kRing - 1)); }

  // Compares up to `nice` bytes: at most kNiceMatch.
  std::size_t search(std::size_t p, Match* out, std::size_t nice) {
    std::uint32_t* left = &son_[slot(p)];  // where the next smaller node goes
    std::uint32_t* right = left + 1;       // where the next larger one goes
    if (p + kMinMatch > d_.size()) {
      *left = *right = kNil;
      return 0;
    }
    // The root of p's tree was read during the search before, off the path
    // that search waited on; and so is p + 1's now.
    const std::uint32_t h = p == ahead_ ? ahead_hash_ : hash(p);
    std::uint32_t cand = p == ahead_ ? ahead_root_ : head_[h];
    head_[h] = static_cast<std::uint32_t>(p);
    if (p + 1 + kMinMatch <= d_.size()) {
      ahead_ = p + 1;
      ahead_hash_ = hash(p + 1);
      ahead_root_ = head_[ahead_hash_];
    }
    const std::size_t limit = std::min(nice, d_.size() - p);
    const std::uint8_t* const cur = d_.data() + p;
    std::size_t left_len = 0;
    std::size_t right_len = 0;
    std::size_t best = kMinMatch - 1;
    std::size_t found = 0;
    // kNil, as a distance, is far out of the window.
    for (int depth = kMaxDepth; p - cand <= kWindow && depth > 0; --depth) {
      const std::size_t delta = p - cand;
      std::uint32_t* const pair = &son_[slot(cand)];
      const std::uint8_t* const m = cur - delta;
      // The nodes below agree with p as far as both bounds do, but no
      // further than the tree is ordered everywhere: kInsertNice bytes.
      const std::size_t known = std::min({left_len, right_len, kInsertNice});
      const std::size_t len = match_length(m, cur, known, limit);
      // Written every time, kept only when longer than any before.
      out[found] = {static_cast<std::uint16_t>(len), static_cast<std::uint16_t>(delta - 1)};
      found += len > best;
      best = std::max(best, len);
      if (len == limit) {
        // The same bytes as far as compared: the old node's subtrees are ours.
        *left = pair[0];
        *right = pair[1];
        out[found - 1].len = static_cast<std::uint16_t>(extend(p, delta, len));
        return found;
      }
      // Down the side the candidate sorts to, without a branch to mispredict.
      const bool smaller = m[len] < cur[len];
      std::uint32_t* const next = pair + (smaller ? 1 : 0);
      *(smaller ? left : right) = cand;
      left = smaller ? next : left;
      right = smaller ? right : next;
      left_len = smaller ? len : left_len;
      right_len = smaller ? right_len : len;
      cand = *next;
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
  std::vector<std::uint32_t>& head_;
  std::vector<std::uint32_t>& son_;  // per ring slot: the smaller and larger subtree
  std::size_t ahead_ = kNil;         // the next position, its hash and its tree's root
  std::uint32_t ahead_hash_ = 0;
  std::uint32_t ahead_root_ = kNil;
};

// The matches of one span of positions: for each, its matches (longer and
// longer) in store[first[i]] .. store[first[i + 1]].
struct SpanMatches {
  std::size_t start = 0;
  std::size_t end = 0;
  std::vector<std::uint32_t> first;
  std::vector<MatchFinder::Match> store;
};

// The spans of matches that the finder may be ahead of the parse by.
constexpr std::size_t kAhead = 3;  // one parsed, two found ahead

// What an encoding works in, kept by each thread from input to input, so
// that many small inputs do not each allocate and fault in fresh memory.
struct Workspace {
  std::vector<std::uint32_t> head;
  std::vector<std::uint32_t> son;
  std::array<SpanMatches, kAhead> ring;
  std::vector<std::uint64_t> best;
  std::vector<Token> block;
  std::vector<Token> segment;
};

// Finds the matches of every position of the span that starts at `from`. A
// match of kNiceMatch bytes or more is its position's last, and the positions
// it covers are not searched; the span ends after it when it runs past the
// span's end.
void collect(MatchFinder& finder, std::size_t size, std::size_t from, SpanMatches& s) {
  s.start = from;
  s.end = std::min(size, from + kSpan);
  s.first.clear();
  if (s.store.size() < 2 * kSpan) s.store.resize(2 * kSpan);
  std::size_t used = 0;
  for (std::size_t p = from; p < s.end; ++p) {
    s.first.push_back(static_cast<std::uint32_t>(used));
    if (s.store.size() < used + MatchFinder::kMostFound) s.store.resize(2 * s.store.size());
    const std::size_t found = finder.find(p, s.store.data() + used);
    used += found;
    if (found == 0 || s.store[used - 1].len < kNiceMatch) continue;
    const std::size_t stop = p + s.store[used - 1].len;
    for (++p; p < stop; ++p) {
      s.first.push_back(static_cast<std::uint32_t>(used));
      finder.insert(p);
    }
    --p;
    s.end = std::max(s.end, stop);
  }
  s.first.push_back(static_cast<std::uint32_t>(used));
}

// Hands out the input's spans of matches in order. Input longer than a span
// has them found on a second thread, a few spans ahead of the parse, so that
// finding and parsing overlap; the matches are the same either way.
class MatchSource {
 public:
  // The spans of positions `begin` on; the window's bytes before `begin`
  // are entered in the tree first, so that the first matches reach back.
  MatchSource(std::span<const std::uint8_t> d, std::size_t begin, bool overlap, Workspace& w)
      : d_(d), finder_(d, w.head, w.son), ring_(w.ring), begin_(begin), taken_end_(begin) {
    for (std::size_t p = begin - std::min(begin, kWindow); p < begin; ++p) finder_.insert(p);
    if (overlap && d.size() - begin > kSpan && usable_cores() > 1) {
      worker_ = std::jthread([this](std::stop_token stop) { find_ahead(stop); });
    }
  }

  ~MatchSource() {
    if (!worker_.joinable()) return;
    {
      // Under the lock, so that the worker sees the request either before it
      // waits or in the notification that ends the wait.
      const std::lock_guard lock(mutex_);
      worker_.request_stop();
    }
    ready_.notify_all();
  }

  MatchSource(const MatchSource&) = delete;
  MatchSource& operator=(const MatchSource&) = delete;

  bool done() const { return taken_end_ >= d_.size(); }

  // The next span; valid until the next call.
  const SpanMatches& next() {
    if (!worker_.joinable()) {
      collect(finder_, d_.size(), taken_end_, ring_[0]);
      taken_end_ = ring_[0].end;
      return ring_[0];
    }
    std::unique_lock lock(mutex_);
    if (taken_ > 0) {
      ++freed_;  // the span handed out last is no longer in use
      ready_.notify_all();
    }
    ready_.wait(lock, [&] { return found_ > taken_ || error_; });
    if (error_) std::rethrow_exception(error_);
    const SpanMatches& s = ring_[taken_++ % kAhead];
    taken_end_ = s.end;
    return s;
  }

 private:
  void find_ahead(const std::stop_token& stop) {
    try {
      std::size_t pos = begin_;
      for (std::size_t n = 0; pos < d_.size(); ++n) {
        {
          std::unique_lock lock(mutex_);
          ready_.wait(lock, [&] { return n - freed_ < kAhead || stop.stop_requested(); });
          if (stop.stop_requested()) return;
        }
        collect(finder_, d_.size(), pos, ring_[n % kAhead]);
        pos = ring_[n % kAhead].end;
        const std::lock_guard lock(mutex_);
        ++found_;
        ready_.notify_all();
      }
    } catch (...) {
      const std::lock_guard lock(mutex_);
      error_ = std::current_exception();
      ready_.notify_all();
    }
  }

  std::span<const std::uint8_t> d_;
  MatchFinder finder_;
  std::array<SpanMatches, kAhead>& ring_;
  std::size_t begin_;      // the first position searched
  std::size_t taken_end_;  // where the span handed out last ends
  std::mutex mutex_;
  std::condition_variable ready_;
  std::size_t found_ = 0;  // spans found, taken and freed, counted from the start
  std::size_t taken_ = 0;
  std::size_t freed_ = 0;
  std::exception_ptr error_;
  std::jthread worker_;  // last: stopped and joined before the members it uses go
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

// Chooses the cheapest tokens over a span's matches at the prices set last.
class Parser {
 public:
  Parser(std::span<const std::uint8_t> d, std::vector<std::uint64_t>& best) : d_(d), best_(best) {
    best_.resize(kSpan + kMaxMatch + 1);
  }

  // Bits each symbol and position code takes; an unused one, a bit more
  // than the longest code in use.
  void set_costs(std::span<const std::uint8_t> c_len, std::span<const std::uint8_t> p_len) {
    const unsigned c_max = *std::max_element(c_len.begin(), c_len.end());
    const unsigned p_max = *std::max_element(p_len.begin(), p_len.end());
    const unsigned c_unused = c_max + 1;
    const unsigned p_unused = p_max + 1;
    for (std::size_t i = 0; i < kSymbols; ++i) {
      c_price_[i] = std::uint64_t{c_len[i] ? c_len[i] : c_unused} << 32 | i;
    }
    for (std::size_t i = 0; i < kPositions; ++i)
      p_price_[i] = position_price(i, p_len[i] ? p_len[i] : p_unused);
  }

  // Appends the cheapest tokens of the span; their frequencies.
  Freqs choose(const SpanMatches& span, std::vector<Token>& out, std::size_t dense_to = kDense) {
    const std::size_t n = span.end - span.start;
    std::fill(best_.begin(), best_.begin() + static_cast<std::ptrdiff_t>(n + 1), kUnreached);
    best_[0] = 0;
    for (std::size_t at = 0; at < n; ++at) {
      // The cost so far in the high half, as the prices have it.
      const std::uint64_t here = best_[at] & ~std::uint64_t{0xFFFFFFFF};
      relax(at + 1, here + c_price_[d_[span.start + at]]);
      std::size_t len = kMinMatch;
      for (std::uint32_t k = span.first[at]; k < span.first[at + 1]; ++k) {
        const MatchFinder::Match m = span.store[k];
        const std::uint64_t base = here +
                                   p_price_[static_cast<std::size_t>(position_symbol(m.dist))] +
                                   (std::uint32_t{m.dist} << 16);
        // Every length up to kDense; a longer match only at its full length.
        const std::size_t top = std::min<std::size_t>(m.len, n - at);
        if (len <= top && top > dense_to) relax(at + top, base + c_price_[253 + top]);
        for (const std::size_t dense = std::min(top, dense_to); len <= dense; ++len) {
          relax(at + len, base + c_price_[253 + len]);
        }
        len = std::max(len, top + 1);
      }
    }
    const std::size_t appended = out.size();
    Freqs f;
    for (std::size_t at = n; at > 0;) {
      const Token t = token_at(at);
      out.push_back(t);
      f.add(t);
      at -= t.sym < 256 ? 1 : t.sym - 253u;
    }
    std::reverse(out.begin() + static_cast<std::ptrdiff_t>(appended), out.end());
    return f;
  }

 private:
  // Each position's cheapest way in so far: its cost in the high half, the
  // token that ends there in the low half, so that one minimum keeps both
  // (between equal costs, the smaller token: a literal before a match).
  static constexpr std::uint64_t kUnreached = ~std::uint64_t{0};

  Token token_at(std::size_t at) const {
    return {static_cast<std::uint16_t>(best_[at]), static_cast<std::uint16_t>(best_[at] >> 16)};
  }

  // A way into `at` of cost and token v, in best_'s form.
  void relax(std::size_t at, std::uint64_t v) { best_[at] = std::min(best_[at], v); }

  // A position code's bits and its extra bits, in the high half.
  static constexpr std::uint64_t position_price(std::size_t ps, unsigned bits) {
    return std::uint64_t{bits + (ps > 1 ? static_cast<unsigned>(ps) - 1 : 0)} << 32;
  }

  std::span<const std::uint8_t> d_;
  std::vector<std::uint64_t>& best_;
  // Each symbol's bits in the high half and the symbol in the low: a token
  // in best_'s form, given the position code's cost and the distance.
  std::array<std::uint64_t, kSymbols> c_price_ = default_prices();
  std::array<std::uint64_t, kPositions> p_price_ = [] {
    std::array<std::uint64_t, kPositions> a{};
    for (std::size_t i = 0; i < kPositions; ++i) a[i] = position_price(i, 4);
    return a;
  }();

  // Before any code is built: 8 bits a literal, 10 a length.
  static constexpr std::array<std::uint64_t, kSymbols> default_prices() {
    std::array<std::uint64_t, kSymbols> a{};
    for (std::size_t i = 0; i < kSymbols; ++i) a[i] = std::uint64_t{i < 256 ? 8u : 10u} << 32 | i;
    return a;
  }
};

class BitWriter {
 public:
  explicit BitWriter(std::vector<std::uint8_t>& out) : out_(out) {}
  // Goes on after the first `bits` bits of `out`, dropping what follows them.
  BitWriter(std::vector<std::uint8_t>& out, std::size_t bits) : out_(out) {
    out_.resize((bits + 7) / 8);
    bits_ = static_cast<int>(bits % 8);
    if (bits_ > 0) {
      acc_ = out_.back() >> (8 - bits_);
      out_.pop_back();
    }
  }
  // Bits written so far.
  std::size_t bit_count() const { return 8 * out_.size() + static_cast<std::size_t>(bits_); }
  // The low n bits of v, n at most 16; whole 32-bit words go out at once.
  void put(int n, unsigned v) {
    acc_ = (acc_ << n) | (v & ((1u << n) - 1));
    bits_ += n;
    if (bits_ >= 32) {
      bits_ -= 32;
      const auto word = static_cast<std::uint32_t>(acc_ >> bits_);
      const std::size_t at = out_.size();
      out_.resize(at + 4);
      out_[at] = static_cast<std::uint8_t>(word >> 24);
      out_[at + 1] = static_cast<std::uint8_t>(word >> 16);
      out_[at + 2] = static_cast<std::uint8_t>(word >> 8);
      out_[at + 3] = static_cast<std::uint8_t>(word);
    }
  }
  void flush() {
    for (; bits_ >= 8; bits_ -= 8) out_.push_back(static_cast<std::uint8_t>(acc_ >> (bits_ - 8)));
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

// The code lengths of one block and how its header writes them.
struct BlockCodes {
  std::array<std::uint8_t, kSymbols> c_len{};
  std::array<std::uint8_t, kAux> t_len{};
  std::array<std::uint8_t, kPositions> p_len{};
  int c_single = -1;  // the one symbol, when only one is used
  int t_single = -1;
  int p_single = -1;

  explicit BlockCodes(const Freqs& f) {
    c_single = build(f.c, c_len);
    if (c_single < 0) {
      std::array<std::uint32_t, kAux> t_freq{};
      run_lengths([&](int sym, int, unsigned) { ++t_freq[static_cast<std::size_t>(sym)]; });
      t_single = build(t_freq, t_len);
    }
    p_single = build(f.p, p_len);
  }

  // The lengths; the symbol when at most one is used, else -1.
  template <std::size_t N>
  static int build(const std::array<std::uint32_t, N>& freq, std::array<std::uint8_t, N>& len) {
    const auto used = std::count_if(freq.begin(), freq.end(), [](std::uint32_t v) { return v; });
    if (used < 2) {
      const auto it = std::find_if(freq.begin(), freq.end(), [](std::uint32_t v) { return v; });
      return it == freq.end() ? 0 : static_cast<int>(it - freq.begin());
    }
    huffman_lengths(freq, kMaxCodeLength, len);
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

// The code words of a block's lengths, built only for the block written.
struct CodeWords {
  std::array<std::uint16_t, kSymbols> c{};
  std::array<std::uint16_t, kAux> t{};
  std::array<std::uint16_t, kPositions> p{};

  CodeWords() = default;
  explicit CodeWords(const BlockCodes& b) {
    canonical_codes(b.c_len, c);
    canonical_codes(b.t_len, t);
    canonical_codes(b.p_len, p);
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

// Counting bits, the code words may be any.
template <typename Sink>
void write_header(Sink& out, const BlockCodes& b, const CodeWords& w, std::size_t symbols) {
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
      out.put(b.t_len[static_cast<std::size_t>(sym)], w.t[static_cast<std::size_t>(sym)]);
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

// Bits a block of these frequencies takes in these codes, header included.
std::size_t block_bits(const BlockCodes& b, const Freqs& f) {
  static const CodeWords any;
  BitCounter counter;
  write_header(counter, b, any, f.symbols);
  std::size_t bits = counter.bits() + f.extra_bits;
  for (int i = 0; i < kSymbols; ++i)
    bits += std::size_t{f.c[static_cast<std::size_t>(i)]} * b.c_len[static_cast<std::size_t>(i)];
  for (int i = 0; i < kPositions; ++i)
    bits += std::size_t{f.p[static_cast<std::size_t>(i)]} * b.p_len[static_cast<std::size_t>(i)];
  return bits;
}

void write_block(BitWriter& out, std::span<const Token> tokens, const BlockCodes& b) {
  const CodeWords w(b);
  write_header(out, b, w, tokens.size());
  for (const Token& t : tokens) {
    out.put(b.c_len[t.sym], w.c[t.sym]);
    if (t.sym < 256) continue;
    const int ps = position_symbol(t.dist);
    out.put(b.p_len[static_cast<std::size_t>(ps)], w.p[static_cast<std::size_t>(ps)]);
    if (ps > 1) out.put(ps - 1, t.dist);
  }
}

// The bits of one part of an input: its bytes, the last one padded with
// zero bits, and how many bits there are.
struct Bits {
  std::vector<std::uint8_t> bytes;
  std::size_t count = 0;
};

// Encodes positions `begin` to the end of `data`, in blocks of their own;
// matches reach back into the window before `begin`.
Bits encode_part(std::span<const std::uint8_t> data, std::size_t begin, bool overlap) {
  Bits out;
  out.bytes.reserve((data.size() - begin) / 2 + 64);
  BitWriter writer(out.bytes);
  thread_local Workspace w;
  MatchSource matches(data, begin, overlap, w);
  Parser parser(data, w.best);

  // A block grows by segments while one block codes them in fewer bits than
  // two would.
  std::vector<Token>& block = w.block;
  block.clear();
  Freqs block_freq;
  std::optional<BlockCodes> block_codes;
  std::size_t block_cost = 0;
  std::vector<Token>& segment = w.segment;
  while (!matches.done()) {
    // The span's tokens at the prices of the segment before; the first
    // span's at the prices of its own first choice.
    const SpanMatches& span = matches.next();
    segment.clear();
    if (!block_codes) {
      const Freqs first = parser.choose(span, segment, kFirstDense);
      std::array<std::uint8_t, kSymbols> c_len{};
      std::array<std::uint8_t, kPositions> p_len{};
      huffman_lengths(first.c, kMaxCodeLength, c_len);
      huffman_lengths(first.p, kMaxCodeLength, p_len);
      parser.set_costs(c_len, p_len);
      segment.clear();
    }
    const Freqs seg_freq = parser.choose(span, segment);
    BlockCodes seg_codes(seg_freq);
    parser.set_costs(seg_codes.c_len, seg_codes.p_len);
    const std::size_t seg_cost = block_bits(seg_codes, seg_freq);
    if (block_codes) {
      Freqs joined = block_freq;
      joined.add(seg_freq);
      BlockCodes joined_codes(joined);
      const std::size_t joined_cost = block_bits(joined_codes, joined);
      if (block.size() + segment.size() <= kMaxBlock && joined_cost <= block_cost + seg_cost) {
        block.insert(block.end(), segment.begin(), segment.end());
        block_freq = joined;
        block_codes = joined_codes;
        block_cost = joined_cost;
        continue;
      }
      write_block(writer, block, *block_codes);
    }
    block.swap(segment);
    block_freq = seg_freq;
    block_codes = seg_codes;
    block_cost = seg_cost;
  }
  if (block_codes) write_block(writer, block, *block_codes);
  out.count = writer.bit_count();
  writer.flush();
  return out;
}

// Joins the parts of one input bit by bit into its stream, handing whole
// bytes on a piece at a time; the last byte is padded with zero bits.
class Joiner {
 public:
  void add(const Bits& b, const Lh5Write& write) {
    const std::size_t whole = b.count / 8;
    if (bits_ == 0) {
      out_.insert(out_.end(), b.bytes.begin(),
                  b.bytes.begin() + static_cast<std::ptrdiff_t>(whole));
    } else {
      for (std::size_t i = 0; i < whole; ++i) put(8, b.bytes[i]);
    }
    if (const int rest = static_cast<int>(b.count % 8); rest > 0)
      put(rest, b.bytes[whole] >> (8 - rest));
    if (out_.size() >= kPiece) hand_on(write);
  }

  void finish(const Lh5Write& write) {
    if (bits_ > 0) out_.push_back(static_cast<std::uint8_t>(acc_ << (8 - bits_)));
    acc_ = 0;
    bits_ = 0;
    hand_on(write);
  }

 private:
  static constexpr std::size_t kPiece = 1u << 16;

  // The low n bits of v (n at most 8) after the bits held.
  void put(int n, unsigned v) {
    acc_ = (acc_ << n) | (v & ((1u << n) - 1));
    bits_ += n;
    if (bits_ >= 8) {
      bits_ -= 8;
      out_.push_back(static_cast<std::uint8_t>(acc_ >> bits_));
      acc_ &= (1u << bits_) - 1;
    }
  }

  void hand_on(const Lh5Write& write) {
    if (!out_.empty()) write(out_);
    out_.clear();
  }

  std::vector<std::uint8_t> out_;
  unsigned acc_ = 0;  // the bits_ bits not yet in a whole byte
  int bits_ = 0;
};

// One part of an input to encode: the window's bytes before it, then its own.
struct PartJob {
  std::size_t input = 0;
  std::vector<std::uint8_t> data;
  std::size_t begin = 0;  // where the part starts in data
  bool last = false;      // the input's last part
  std::size_t held = 0;   // bytes read for it
  Bits bits;
  bool done = false;
};

// Encodes the parts handed to it on worker threads; none: on the calling one.
class PartPool {
 public:
  PartPool(std::size_t workers, bool overlap) : overlap_(overlap) {
    for (std::size_t i = 0; i < workers; ++i)
      threads_.emplace_back([this](std::stop_token stop) { work(stop); });
  }

  ~PartPool() {
    {
      // Under the lock, so that a worker sees the request before it waits
      // or in the notification that ends the wait.
      const std::lock_guard lock(mutex_);
      for (auto& t : threads_) t.request_stop();
    }
    todo_ready_.notify_all();
  }

  PartPool(const PartPool&) = delete;
  PartPool& operator=(const PartPool&) = delete;

  // The job stays where it is until wait() has given it back.
  void submit(PartJob& job) {
    if (threads_.empty()) {
      encode(job);
      job.done = true;
      return;
    }
    const std::lock_guard lock(mutex_);
    todo_.push_back(&job);
    todo_ready_.notify_one();
  }

  // Until the job is encoded; what a worker threw is thrown here.
  void wait(const PartJob& job) {
    std::unique_lock lock(mutex_);
    waiting_for_ = &job;
    done_ready_.wait(lock, [&] { return job.done || error_; });
    waiting_for_ = nullptr;
    if (error_) std::rethrow_exception(error_);
  }

 private:
  void encode(PartJob& job) const {
    Bits bits = encode_part(job.data, job.begin, overlap_);
    job.data = {};
    job.bits = std::move(bits);
  }

  void work(const std::stop_token& stop) {
    for (;;) {
      PartJob* job = nullptr;
      {
        std::unique_lock lock(mutex_);
        todo_ready_.wait(lock, [&] { return !todo_.empty() || stop.stop_requested(); });
        if (stop.stop_requested()) return;
        // The largest waiting first, so that no long part is left to the
        // end on one core.
        const auto largest = std::max_element(
            todo_.begin(), todo_.end(),
            [](const PartJob* a, const PartJob* b) { return a->data.size() < b->data.size(); });
        job = *largest;
        todo_.erase(largest);
      }
      bool wake = true;
      try {
        encode(*job);
        const std::lock_guard lock(mutex_);
        job->done = true;
        wake = waiting_for_ == job;  // the caller sleeps only on the part it joins next
      } catch (...) {
        const std::lock_guard lock(mutex_);
        if (!error_) error_ = std::current_exception();
      }
      if (wake) done_ready_.notify_one();
    }
  }

  bool overlap_;
  std::mutex mutex_;
  std::condition_variable todo_ready_;
  std::condition_variable done_ready_;
  std::vector<PartJob*> todo_;
  const PartJob* waiting_for_ = nullptr;
  std::exception_ptr error_;
  std::vector<std::jthread> threads_;  // last: stopped and joined before the members they use go
};

// Fills `into` from the input as far as it goes; the count.
std::size_t fill(const Lh5Read& read, std::span<std::uint8_t> into) {
  std::size_t got = 0;
  while (got < into.size()) {
    const std::size_t n = read(into.subspan(got));
    if (n == 0) break;
    got += n;
  }
  return got;
}

// How many parts an input of `size` bytes makes; an empty one makes one.
std::uint64_t parts_of(std::uint64_t size, std::size_t part) {
  return std::max<std::uint64_t>(1, (size + part - 1) / part);
}

// Reads the inputs a part at a time, hands the parts to the cores and joins
// them back in order, with no more in hand than the bounds allow.
class StreamEncoder {
 public:
  StreamEncoder(std::span<const Lh5Stream> inputs, std::size_t part, std::size_t workers,
                bool overlap)
      : inputs_(inputs),
        part_(part),
        // A few parts a core and their window, or many small ones, so that
        // the cores do not wait for the part to be joined next.
        most_jobs_(64 * std::max<std::size_t>(workers, 1)),
        most_bytes_(4 * std::max<std::size_t>(workers, 1) * (part + kWindow)),
        buffer_(part),
        pool_(workers, overlap) {}

  void run() {
    for (std::size_t i = 0; i < inputs_.size(); ++i) encode_input(i);
    while (!window_.empty()) take_back();
  }

 private:
  // Each part is read before the one ahead of it goes, so that the last is
  // known as such.
  void encode_input(std::size_t i) {
    std::vector<std::uint8_t> data = read_part(inputs_[i].read, {});
    std::size_t begin = 0;
    for (;;) {
      std::vector<std::uint8_t> next;
      std::size_t keep = 0;
      if (data.size() - begin == part_) {
        keep = std::min(kWindow, data.size());
        next = read_part(inputs_[i].read, std::span(data).last(keep));
      }
      const bool last = next.size() == keep;
      submit({i, std::move(data), begin, last, 0, {}, false});
      if (last) return;
      data = std::move(next);
      begin = keep;
    }
  }

  // The window's bytes before a part and the part: read into one buffer and
  // copied out at their size, so that a small input takes no more than it holds.
  std::vector<std::uint8_t> read_part(const Lh5Read& read, std::span<const std::uint8_t> before) {
    const std::size_t n = fill(read, buffer_);
    std::vector<std::uint8_t> data;
    data.reserve(before.size() + n);
    data.assign(before.begin(), before.end());
    data.insert(data.end(), buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(n));
    return data;
  }

  void submit(PartJob job) {
    job.held = job.data.size();
    while (!window_.empty() && (window_.size() >= most_jobs_ || held_ + job.held > most_bytes_)) {
      take_back();
    }
    held_ += job.held;
    window_.push_back(std::move(job));
    pool_.submit(window_.back());
  }

  // Joins the oldest part into its stream.
  void take_back() {
    const PartJob& job = window_.front();
    pool_.wait(job);
    const Lh5Write& write = inputs_[job.input].write;
    joiner_.add(job.bits, write);
    if (job.last) joiner_.finish(write);
    held_ -= job.held;
    window_.pop_front();
  }

  std::span<const Lh5Stream> inputs_;
  std::size_t part_;
  std::size_t most_jobs_;
  std::size_t most_bytes_;
  std::vector<std::uint8_t> buffer_;
  std::deque<PartJob> window_;  // read, not yet joined, in order
  std::size_t held_ = 0;        // the bytes read for them
  Joiner joiner_;
  PartPool pool_;  // last: its workers are joined before the parts they use go
};

}  // namespace

unsigned usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    return static_cast<unsigned>(CPU_COUNT(&set));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

void lh5_encode_streams(std::span<const Lh5Stream> inputs, std::size_t part) {
  part = std::max<std::size_t>(part, 1);
  std::uint64_t parts = 0;
  for (const Lh5Stream& in : inputs) parts += parts_of(in.size, part);
  // A part has its matches found on a second thread when the parts are
  // fewer than the cores.
  const std::size_t cores = usable_cores();
  const std::size_t workers =
      cores > 1 && parts > 1 ? static_cast<std::size_t>(std::min<std::uint64_t>(cores, parts)) : 0;
  StreamEncoder(inputs, part, workers, parts < cores).run();
}

std::vector<std::uint8_t> lh5_encode(std::span<const std::uint8_t> data, std::size_t part) {
  const std::span<const std::uint8_t> one[] = {data};
  return std::move(lh5_encode_all(one, part).front());
}

std::vector<std::vector<std::uint8_t>> lh5_encode_all(
    std::span<const std::span<const std::uint8_t>> inputs, std::size_t part) {
  std::vector<std::vector<std::uint8_t>> out(inputs.size());
  std::vector<std::size_t> at(inputs.size(), 0);
  std::vector<Lh5Stream> streams;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const auto read = [&inputs, &at, i](std::span<std::uint8_t> into) {
      const std::size_t n = std::min(into.size(), inputs[i].size() - at[i]);
      std::copy_n(inputs[i].begin() + static_cast<std::ptrdiff_t>(at[i]), n, into.begin());
      at[i] += n;
      return n;
    };
    const auto write = [&out, i](std::span<const std::uint8_t> bytes) {
      out[i].insert(out[i].end(), bytes.begin(), bytes.end());
    };
    streams.push_back({read, write, inputs[i].size()});
  }
  lh5_encode_streams(streams, part);
  return out;
}

}  // namespace pack
