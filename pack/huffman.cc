#include "pack/huffman.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace pack {

void huffman_lengths(std::span<const std::uint32_t> freq, int max_len,
                     std::span<std::uint8_t> lengths) {
  if (freq.size() > kMaxHuffmanSymbols)
    throw std::length_error("huffman_lengths: too many symbols");
  std::fill(lengths.begin(), lengths.end(), 0);
  // The used symbols in increasing weight, equal weights in symbol order:
  // weight and symbol in one key, so that a plain sort keeps that order.
  std::array<std::uint64_t, kMaxHuffmanSymbols> keys;
  std::size_t n = 0;
  for (std::uint32_t i = 0; i < freq.size(); ++i) {
    if (freq[i] != 0) keys[n++] = std::uint64_t{freq[i]} << 32 | i;
  }
  if (n < 2) return;
  std::sort(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(n));

  // The tree, worked out in place in one array (Moffat and Katajainen): the
  // weights in increasing order become the inner nodes' weights and parents
  // (inner nodes are made in increasing weight, so a queue of leaves and a
  // queue of inner nodes stand in for a heap; a leaf goes first between
  // equals), then the inner nodes' depths.
  std::array<std::uint64_t, kMaxHuffmanSymbols> a;
  for (std::size_t i = 0; i < n; ++i) a[i] = keys[i] >> 32;
  std::size_t root = 0;
  std::size_t leaf = 2;
  a[0] += a[1];
  for (std::size_t next = 1; next < n - 1; ++next) {
    if (leaf >= n || a[root] < a[leaf]) {
      a[next] = a[root];
      a[root++] = next;
    } else {
      a[next] = a[leaf++];
    }
    if (leaf >= n || (root < next && a[root] < a[leaf])) {
      a[next] += a[root];
      a[root++] = next;
    } else {
      a[next] += a[leaf++];
    }
  }
  a[n - 2] = 0;
  for (std::size_t next = n - 2; next-- > 0;) a[next] = a[a[next]] + 1;

  // Count the leaves at each depth: of the nodes a depth has room for, those
  // that are not inner nodes. Fold the ones deeper than max_len back up
  // (pairs of the deepest codes move up, a shorter code moves down one).
  std::array<int, kMaxHuffmanSymbols + 1> count{};
  {
    std::size_t avail = 1;
    std::size_t depth = 0;
    std::ptrdiff_t inner = static_cast<std::ptrdiff_t>(n) - 2;
    while (avail > 0) {
      std::size_t used = 0;
      while (inner >= 0 && a[static_cast<std::size_t>(inner)] == depth) ++used, --inner;
      count[depth] = static_cast<int>(avail - used);
      avail = 2 * used;
      ++depth;
    }
  }
  for (int i = static_cast<int>(n); i > max_len; --i) {
    while (count[static_cast<std::size_t>(i)] > 0) {
      int j = i - 2;
      while (count[static_cast<std::size_t>(j)] == 0) --j;
      count[static_cast<std::size_t>(i)] -= 2;
      count[static_cast<std::size_t>(i - 1)] += 1;
      count[static_cast<std::size_t>(j + 1)] += 2;
      count[static_cast<std::size_t>(j)] -= 1;
    }
  }
  // The most frequent symbols (the last leaves) take the shortest codes.
  std::size_t k = n;
  for (int len = 1; len <= max_len; ++len) {
    for (int c = 0; c < count[static_cast<std::size_t>(len)]; ++c) {
      lengths[static_cast<std::uint32_t>(keys[--k])] = static_cast<std::uint8_t>(len);
    }
  }
}

void canonical_codes(std::span<const std::uint8_t> lengths, std::span<std::uint16_t> codes) {
  std::array<unsigned, 18> count{};
  for (const std::uint8_t len : lengths) ++count[len];
  std::array<unsigned, 18> start{};
  for (int i = 1; i <= 16; ++i) start[i + 1] = (start[i] + count[i]) << 1;
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    if (lengths[i] != 0) codes[i] = static_cast<std::uint16_t>(start[lengths[i]]++);
  }
}

}  // namespace pack
