// Our -lh5- encoder: LZ77 over an 8192-byte window (binary-tree match
// finding, a cheapest-path parse priced by the block's code lengths) coded
// in static Huffman blocks whose code lengths stay within 16 bits. Writes the bare bit stream: it
// ends in the byte that holds the last bit, padded with zero bits, as LHA archivers expect.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace pack {

// An input longer than this is cut into parts of this many bytes, encoded
// side by side on the machine's cores and joined bit by bit into one
// stream. Each part's matches reach back into the 8 KB before it; it starts
// a block of its own, which costs a few bytes a part. The parts, and so the
// stream, do not depend on the number of cores.
inline constexpr std::size_t kLh5Part = 1u << 20;

// Reads an input's next bytes into `into`: the count, 0 at its end.
using Lh5Read = std::function<std::size_t(std::span<std::uint8_t> into)>;
// Takes the next bytes of an input's stream.
using Lh5Write = std::function<void(std::span<const std::uint8_t> bytes)>;

// One input of lh5_encode_streams: read a part at a time, its stream handed
// to `write` as it is joined. `size` is what the input is expected to hold,
// to decide how the cores are used; the stream does not depend on it.
struct Lh5Stream {
  Lh5Read read;
  Lh5Write write;
  std::uint64_t size = 0;
};

// Encodes each input on its own; the parts of all the inputs are shared out
// among the machine's cores, in order, with at most a few parts a core read
// and not yet written, so that memory does not grow with the inputs. The
// streams are written in the inputs' order, each whole before the next one
// starts; the calls to read and write come from the calling thread. What
// read or write throws ends the work and is thrown again.
void lh5_encode_streams(std::span<const Lh5Stream> inputs, std::size_t part = kLh5Part);

// One input held in memory.
std::vector<std::uint8_t> lh5_encode(std::span<const std::uint8_t> data,
                                     std::size_t part = kLh5Part);

// Inputs held in memory, each on its own: the same bytes as lh5_encode gives.
std::vector<std::vector<std::uint8_t>> lh5_encode_all(
    std::span<const std::span<const std::uint8_t>> inputs, std::size_t part = kLh5Part);

// The cores this process may run on (its CPU affinity, as `nproc` counts
// them), at least 1: the encoder shares its parts out among so many.
unsigned usable_cores();

}  // namespace pack
