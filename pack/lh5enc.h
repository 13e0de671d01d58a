// Our -lh5- encoder: LZ77 over an 8192-byte window (binary-tree match
// finding, a cheapest-path parse priced by the block's code lengths) coded
// in static Huffman blocks whose code lengths stay within 16 bits. Writes the bare bit stream: it
// ends in the byte that holds the last bit, padded with zero bits, as LHA archivers expect.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace pack {

// An input longer than this is cut into parts of this many bytes, encoded
// side by side on the machine's cores and joined bit by bit into one
// stream. Each part's matches reach back into the 8 KB before it; it starts
// a block of its own, which costs a few bytes a part. The parts, and so the
// stream, do not depend on the number of cores.
inline constexpr std::size_t kLh5Part = 1u << 20;

// One input. A part has its matches found on a second thread while the
// first parses when the parts are fewer than the cores.
std::vector<std::uint8_t> lh5_encode(std::span<const std::uint8_t> data,
                                     std::size_t part = kLh5Part);

// Each input on its own, the same bytes as lh5_encode gives; the parts of
// all the inputs are shared out among the machine's cores.
std::vector<std::vector<std::uint8_t>> lh5_encode_all(
    std::span<const std::span<const std::uint8_t>> inputs, std::size_t part = kLh5Part);

}  // namespace pack
