// Our -lh5- encoder: LZ77 over an 8192-byte window (binary-tree match
// finding, a cheapest-path parse priced by the block's code lengths) coded
// in static Huffman blocks whose code lengths stay within 16 bits. Writes the bare bit stream: it
// ends in the byte that holds the last bit, padded with zero bits, as LHA archivers expect.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace pack {

// One input. Input longer than 8 KB has its matches found on a second
// thread while the first parses.
std::vector<std::uint8_t> lh5_encode(std::span<const std::uint8_t> data);

// Each input on its own, the same bytes as lh5_encode gives; the inputs are
// shared out among the machine's cores.
std::vector<std::vector<std::uint8_t>> lh5_encode_all(
    std::span<const std::span<const std::uint8_t>> inputs);

}  // namespace pack
