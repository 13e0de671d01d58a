#include "pack/huffman.h"

#include <algorithm>
#include <array>

namespace pack {

void huffman_lengths(std::span<const std::uint32_t> freq, int max_len,
                     std::span<std::uint8_t> lengths) {
  std::fill(lengths.begin(), lengths.end(), 0);
  // The used symbols in increasing weight, equal weights in symbol order:
  // weight and symbol in one key, so that a plain sort keeps that order.
  std::vector<std::uint64_t> keys;
  for (std::uint32_t i = 0; i < freq.size(); ++i) {
    if (freq[i] != 0) keys.push_back(std::uint64_t{freq[i]} << 32 | i);
  }
  if (keys.size() < 2) return;
  std::sort(keys.begin(), keys.end());
  const std::size_t n = keys.size();
  std::vector<std::uint32_t> used(n);
  for (std::size_t i = 0; i < n; ++i) used[i] = static_cast<std::uint32_t>(keys[i]);

  // Tree of the used symbols: leaves 0..n-1 in increasing weight, inner
  // nodes after them. Inner nodes are made in increasing weight too, so two
  // queues stand in for a heap.
  std::vector<std::uint64_t> weight(2 * n - 1);
  std::vector<std::uint32_t> parent(2 * n - 1, 0);
  for (std::size_t i = 0; i < n; ++i) weight[i] = keys[i] >> 32;
  std::size_t leaf = 0;
  std::size_t inner = n;
  const auto take = [&](std::size_t made) {
    if (leaf < n && (inner >= made || weight[leaf] <= weight[inner])) return leaf++;
    return inner++;
  };
  for (std::size_t next = n; next < 2 * n - 1; ++next) {
    const std::size_t a = take(next);
    const std::size_t b = take(next);
    weight[next] = weight[a] + weight[b];
    parent[a] = parent[b] = static_cast<std::uint32_t>(next);
  }
  std::vector<int> depth(2 * n - 1, 0);
  for (std::size_t i = 2 * n - 2; i-- > 0;) depth[i] = depth[parent[i]] + 1;

  // Count the codes of each length; fold the ones above max_len back in
  // (pairs of the deepest codes move up, a shorter code moves down one).
  std::vector<int> count(static_cast<std::size_t>(std::max(max_len, 2 * static_cast<int>(n))) + 1,
                         0);
  for (std::size_t i = 0; i < n; ++i) ++count[static_cast<std::size_t>(depth[i])];
  for (int i = static_cast<int>(count.size()) - 1; i > max_len; --i) {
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
      lengths[used[--k]] = static_cast<std::uint8_t>(len);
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
