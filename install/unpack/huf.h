// The -lh5- decoder: static Huffman blocks over an LZ77 stream with an
// 8192-byte window that is also the output buffer. Reads its bits through
// io.h; errors go to the reporter given to decode_start.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "install/unpack/maketbl.h"
#include "install/unpack/raw.h"

namespace unpack {

inline constexpr std::size_t kWindowSize = 8192;
inline constexpr int kSymbols = 510;         // 256 literals and 254 match lengths
inline constexpr int kPositions = 14;
inline constexpr int kAuxSymbols = 19;
inline constexpr int kSymbolTableBits = 12;
inline constexpr int kAuxTableBits = 8;

// Allocates the decoder's tables unless they exist; returns 0.
int huf_allocate_memory();
// Releases them if they exist; returns 0.
int huf_free_memory();

// Starts a member (`error` is held by address until the member is done): clears the bits and fetches the first 16, no block open.
void huf_decode_start(const ReportFn* error);
// As huf_decode_start, and no match pending.
void decode_start(const ReportFn* error);

// Writes the next `count` (1..8192) bytes into window[0 .. count-1]; the
// window holds the previous call's output, which matches refer back to.
void decode(std::size_t count, std::span<std::uint8_t, kWindowSize> window);

// Reads one position symbol and its extra bits; the distance 0..8191.
unsigned decode_p();

}  // namespace unpack
