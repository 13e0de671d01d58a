// Builds the decoding tables of a canonical Huffman code from its code
// lengths: a direct lookup on the top `table_bits` bits, and tree links for
// the longer codes. Refuses lengths above 16 and incomplete codes.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "install/unpack/raw.h"

namespace unpack {

inline constexpr int kMaxCodeLength = 16;
inline constexpr std::size_t kTreeSize = 2 * 510 - 1;  // links for the largest alphabet

// Tree links of the codes longer than the table; nodes are numbered from the
// alphabet's size upwards. One pair is shared by all the decoder's codes.
struct TreeLinks {
  std::array<std::uint16_t, kTreeSize> left{};
  std::array<std::uint16_t, kTreeSize> right{};
};

// A table made with lengths holds in each entry the symbol, shifted up by
// this, over its code length, so that one lookup gives both and the length
// is a shift count as it stands; an entry that is a tree node (numbered at
// least the alphabet's size) has length 0.
inline constexpr unsigned kEntryValueShift = 6;
inline constexpr unsigned kEntryLengthMask = (1u << kEntryValueShift) - 1;

// `table` has 2^table_bits entries; with_lengths puts the code lengths in
// the symbols' entries. Errors go to `error`, which must not return:
// "internal error make_table" for a length above 16, "Bad table" for
// lengths that do not form a complete code.
void make_table(std::span<const std::uint8_t> lengths, int table_bits,
                std::span<std::uint16_t> table, TreeLinks& tree, const ReportFn* error,
                bool with_lengths = false);

}  // namespace unpack
