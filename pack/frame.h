// The block framing of stored compressed data: every 4094 bytes of bit
// stream are followed by their CRC-16, high byte first; a short last block
// too. Each fragment of a split file is framed on its own.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace pack {

inline constexpr std::size_t kFrameData = 4094;

std::vector<std::uint8_t> frame_blocks(std::span<const std::uint8_t> stream);

// Stored bytes of `data_bytes` bytes of stream once framed.
inline std::uint64_t framed_size(std::uint64_t data_bytes) {
  return data_bytes + 2 * ((data_bytes + kFrameData - 1) / kFrameData);
}

// Data bytes that fit in `stored_bytes` once framed.
std::uint64_t data_that_fits(std::uint64_t stored_bytes);

}  // namespace pack
