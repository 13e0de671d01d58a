// Length-limited Huffman code lengths and canonical codes, in the order the
// -lh5- decoder assigns them (by length, then by symbol).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace pack {

// The largest alphabet huffman_lengths takes.
inline constexpr std::size_t kMaxHuffmanSymbols = 512;

// Code lengths (0 for unused symbols) of an optimal prefix code, limited to
// max_len bits, for at most kMaxHuffmanSymbols symbols. A single used symbol
// gets length 0 too: the stream then names it once and spends no bits on it.
void huffman_lengths(std::span<const std::uint32_t> freq, int max_len,
                     std::span<std::uint8_t> lengths);

// Canonical codes for the lengths.
void canonical_codes(std::span<const std::uint8_t> lengths, std::span<std::uint16_t> codes);

}  // namespace pack
