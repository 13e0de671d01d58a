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

// `table` has 2^table_bits entries. Errors go to `error`, which must not
// return: "internal error make_table" for a length above 16, "Bad table" for
// lengths that do not form a complete code.
void make_table(std::span<const std::uint8_t> lengths, int table_bits,
                std::span<std::uint16_t> table, TreeLinks& tree, const ReportFn* error);

}  // namespace unpack
